// The AES-CCM "signature": the digest of the signed data encrypted with AES-CCM under
// the key's IV and additional data (OpenSSL).
#pragma once

#include <cstdint>

// Parameters of an AES_128_CCM key; every signing key of a package carries one.
struct aes_ccm_param {
    uint8_t iv[256];
    uint32_t iv_len;
    uint8_t aad[256];  // additional authenticated data
    uint32_t aad_len;
    uint64_t tag_len;
};

// Encrypts `digest` with AES-CCM (AES-128/192/256 by a key of 16/24/32 bytes) into `sig`
// (digest_len bytes, the signature length in `sig_len`); the tag goes to `tag` when it
// is not null. Returns 0, or -1 for a null argument, an unsupported key, IV or tag
// length, or a library failure.
int aes_ccm_sign(const uint8_t* digest, uint32_t digest_len, const uint8_t* aad, uint32_t aad_len,
                 const uint8_t* key, uint32_t key_len, const uint8_t* iv, uint32_t iv_len,
                 uint8_t* tag, uint32_t tag_len, uint8_t* sig, uint32_t* sig_len);
