// RSA PKCS#1 v1.5 signing and verification through mbed TLS.
#pragma once

#include <cstdint>

#include "app/status.h"

// Signs an already computed digest of `digest_type` (SHA1..SHA512 with their DigestInfo;
// SM3 raw) with an RSA private key in PEM whose modulus has the size of
// `signature_type` (RSA1024 or RSA2048). The signature goes to `sig` (256 bytes room),
// its length to `sig_len`. A failure says why; nothing is printed.
Status rsa_sign_digest(int signature_type, int digest_type, const uint8_t* key, uint32_t key_len,
                       const uint8_t* digest, uint8_t* sig, uint32_t* sig_len);

// Verifies a PKCS#1 v1.5 signature (as long as the modulus) of a digest of
// `digest_type` with the raw big-endian modulus and the exponent 65537. Returns 0 when
// the signature is good, else a negative mbed TLS code (-1 for an unsupported digest).
int rsa_verify_digest(const uint8_t* modulus, uint32_t modulus_len, int digest_type,
                      const uint8_t* digest, const uint8_t* sig);

// Signs `data` with the PEM private key whose modulus has the size of `signature_type`
// (RSA1024 or RSA2048), hashing the data itself: SHA-256 for RSA2048, SHA-1 for RSA1024.
// The signature goes to `sig` (`sig_capacity` bytes), its length to `sig_len`. Returns
// 0, or -1 (with rsa_sign_digest's message when the key cannot sign).
int rsa_sign(int signature_type, const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
             uint8_t* sig, uint32_t sig_capacity, uint32_t* sig_len);
