// One entry point for every signature scheme of the signed formats.
#pragma once

#include <cstdint>

#include "security/key_ref.h"

// Room for the longest signature sign_data writes (RSA2048).
constexpr uint32_t MAX_SIGNATURE_SIZE = 256;
// sign_data's result for AES_128_CCM without its parameters.
constexpr int kSignNoCcmParams = -22;

// Signs `data` by the key's digest and signature type and, when the key has a public
// half, verifies the fresh signature at once and says how that went.
//   RSA1024/RSA2048: PEM private key whose modulus has the type's size; public key the
//                    raw modulus. The digest is signed (DigestInfo, SM3 raw).
//   ECC160r1:        21-byte private scalar, 40-byte X||Y public key; the digest is signed.
//   SM2:             PEM private key, 65-byte public point; SM3 over the data itself.
//   AES_128_CCM:     raw AES key; `ccm` required; the signature is the CCM cipher text
//                    of the digest, or with `ccm_tag` its CCM tag zero-filled to the
//                    digest's length (nothing to verify either with).
// The digest type must name a digest (never NONE). `sig` holds MAX_SIGNATURE_SIZE bytes;
// its length goes to `sig_len`. Returns 0; -1 on a failure of signing or verification;
// kSignNoCcmParams for AES_128_CCM without parameters; the SM2 codes of sm2_sign /
// sm2_verify.
int sign_data(const key_ref_t& key, const uint8_t* data, uint32_t data_len, uint8_t* sig, uint32_t* sig_len);

// sign_data for a digest made already (of data streamed through a DigestStream):
// `digest_len` must be the length of the key's digest type. Every scheme but SM2, which
// signs the data itself (-1).
int sign_digest(const key_ref_t& key, const uint8_t* digest, uint32_t digest_len, uint8_t* sig, uint32_t* sig_len);
