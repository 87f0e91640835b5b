// Checks a signature of the kind sign_data makes, for every signature scheme: the
// verifying side of the signed partition images.
#pragma once

#include <cstdint>

#include "security/key_ref.h"

// True when `sig` (`sig_len` bytes) is the signature of `data` by the key's digest and
// signature type:
//   RSA1024/RSA2048: PKCS#1 v1.5 over the digest; the public key is the raw modulus and
//                    the signature is as long as it.
//   ECC160r1:        ECDSA over the digest; 40-byte X||Y public key, 40-byte r||s.
//   SM2:             SM2 over SM3 of the data; 65-byte point, 64-byte r||s.
//   AES_128_CCM:     symmetric: the signature (cipher text, or with `ccm_tag` the tag)
//                    is made again with the private (AES) key and the key's CCM
//                    parameters, and compared whole.
// False for any other type, a missing key or a signature of the wrong length.
bool verify_data(const key_ref_t& key, const uint8_t* data, uint32_t data_len, const uint8_t* sig, uint32_t sig_len);

// verify_data for a digest made already (of data streamed through a DigestStream):
// every scheme but SM2, whose signature covers the data itself (false).
bool verify_digest(const key_ref_t& key, const uint8_t* digest, uint32_t digest_len, const uint8_t* sig,
                   uint32_t sig_len);
