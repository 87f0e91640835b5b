// SM2 signatures over SM3 with the standard default identifier (OpenSSL).
#pragma once

#include <cstdint>

// Room a DER-encoded SM2 signature may need.
constexpr uint32_t SM2_DER_SIGNATURE_MAX = 72;
// The raw form: r then s, each 32 bytes big-endian.
constexpr uint32_t SM2_RAW_SIGNATURE_SIZE = 64;
// The result of a signing step that fails, or of a signature that does not verify.
constexpr int kSm2Failed = -5;

// Signs `data` with the PEM private key on the SM2 curve (`pem_len` bytes; a trailing
// NUL may be counted). Writes the raw signature (64 bytes) and the DER form (at most
// SM2_DER_SIGNATURE_MAX bytes) with their lengths. Returns 0, kSm2Failed when the signing
// step fails, -1 for an unusable key or any other failure.
int sm2_sign(const uint8_t* data, uint32_t len, uint8_t* raw_sig, uint32_t* raw_len, const uint8_t* pem,
             uint32_t pem_len, uint8_t* der_sig, uint32_t* der_len);

// Verifies a DER signature of `data` with the public point (0x04, X, Y: 65 bytes).
// Returns 0 when it verifies, kSm2Failed when it does not, -1 when the key cannot be used.
int sm2_verify(const uint8_t* data, uint32_t len, const uint8_t* der_sig, uint32_t der_len,
               const uint8_t* pub_point, uint32_t pub_len);

// sm2_verify for the raw form sm2_sign writes (r then s, 32 bytes each): -1 for a
// signature of another length, else sm2_verify's result.
int sm2_verify_raw(const uint8_t* data, uint32_t len, const uint8_t* raw_sig, uint32_t raw_len,
                   const uint8_t* pub_point, uint32_t pub_len);
