// Test keys in the raw forms the signed-image writers take, made by the openssl
// program.
#pragma once

#include <cstdint>
#include <string>

#include "security/crypto_types.h"
#include "security/key_files.h"
#include "security/key_ref.h"
#include "unit/support/bytes.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/scratch.h"

namespace signed_image_keys {

// A test key in the forms the writers take: PEM text with its NUL for RSA and SM2,
// the raw scalar for ECC160r1; the public key raw (modulus, X||Y, 04||X||Y).
struct RawKey {
    openssl_peer::KeyFiles files;
    std::string digest;
    int digest_type = 0;
    int signature_type = 0;
    Bytes priv;
    Bytes pub;

    // The key as the signers take it; without its public half it signs unchecked.
    key_ref_t ref(bool with_public = true) const
    {
        key_ref_t key{digest_type, signature_type, priv.data(), static_cast<uint32_t>(priv.size())};
        if (with_public) {
            key.public_key = pub.data();
            key.public_len = static_cast<uint32_t>(pub.size());
        }
        return key;
    }
};

inline bool load_raw_key(const TempDir& dir, const std::string& scheme, const std::string& digest,
                         const std::string& name, RawKey* key)
{
    if (!openssl_peer::make_key(dir, scheme, name, &key->files)) return false;
    key->digest = digest;
    key->digest_type = get_digest_type(digest.c_str());
    key->signature_type = get_signature_type(scheme.c_str());
    if (scheme == "ECC160r1") {
        uint8_t buf[2048];
        uint32_t len = 0;
        if (!LoadECPrivateKey(key->files.priv, buf, sizeof(buf), &len) || len == 0) return false;
        key->priv.assign(buf, buf + len);
        if (!LoadECPublicKey(key->files.pub, buf, sizeof(buf), &len) || len == 0) return false;
        key->pub.assign(buf, buf + len);
        return true;
    }
    key->priv = read_file(key->files.priv);
    key->priv.push_back(0);
    if (scheme == "SM2") {
        uint8_t buf[2048];
        uint32_t len = 0;
        if (!LoadECPublicKey(key->files.pub, buf, sizeof(buf), &len) || len == 0) return false;
        key->pub.assign(1, 0x04);
        key->pub.insert(key->pub.end(), buf, buf + len);
        return true;
    }
    return RSAGenerateBNPubKey(key->files.pub, key->pub);
}

}  // namespace signed_image_keys
