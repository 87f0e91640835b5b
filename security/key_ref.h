// A key as the signers and verifiers take it: its scheme and its bytes, which stay the
// holder's (a package key, or key files a command loaded).
#pragma once

#include <cstdint>

#include "security/aes_ccm.h"
#include "security/manifest_records.h"

// Private key: PEM text for RSA and SM2 (its length may count a terminating NUL), the
// raw 21-byte scalar for ECC160r1, the AES key for AES_128_CCM. Public key: the raw RSA
// modulus, X||Y for ECC160r1, 04||X||Y for SM2; none for AES_128_CCM.
struct key_ref_t {
    int digest_type = 0;     // digest_type_t
    int signature_type = 0;  // signature_type_t
    const uint8_t* private_key = nullptr;
    uint32_t private_len = 0;
    const uint8_t* public_key = nullptr;
    uint32_t public_len = 0;
    const aes_ccm_param* ccm = nullptr;  // needed by AES_128_CCM only
    // AES_128_CCM: the signature is the CCM tag of the digest, zero-filled to the
    // digest's length, in place of the cipher text of the digest. Beside the digest in
    // the clear, the cipher text gives away the key stream and any digest could be
    // "signed" with it; the tag only the key's holder can make.
    bool ccm_tag = false;

    bool has_private() const { return private_key != nullptr && private_len > 0; }
    bool has_public() const { return public_key != nullptr && public_len > 0; }

    // The same key without its public half: a signer given it signs without checking
    // the fresh signature.
    key_ref_t signing_only() const
    {
        key_ref_t key = *this;
        key.public_key = nullptr;
        key.public_len = 0;
        return key;
    }
};

// A package key's bytes under the given scheme (an image names the scheme it was signed
// with), or under the key's own.
inline key_ref_t key_ref_of(const sign_key_t& key, int digest_type, int signature_type)
{
    return {digest_type, signature_type, key.private_key, key.private_key_len, key.public_key, key.public_key_len,
            &key.ccm};
}
inline key_ref_t key_ref_of(const sign_key_t& key)
{
    return key_ref_of(key, key.digest_type, key.signature_type);
}

// The cipher of a signed image's body: none when no key is given.
struct body_encryption_t {
    int type = 0;  // encryption_type_t
    const uint8_t* key = nullptr;
    uint32_t key_len = 0;

    bool given() const { return key != nullptr && key_len > 0; }
};
