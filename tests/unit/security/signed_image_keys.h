// Test keys in the raw forms the signed-image writers take, made by the openssl
// program.
#pragma once

#include <cstdint>
#include <string>

#include "security/crypto_types.h"
#include "security/key_request.h"
#include "security/key_ref.h"
#include "unit/support/bytes.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/scratch.h"

namespace signed_image_keys {

// A test key in the forms the writers take, as the signing-key loader gives them
// (security/key_request.h).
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
    KeyFileSet files;
    key_material_t material;
    if (!load_key({scheme, key->files.priv, key->files.pub, false}, files, &material).ok()) return false;
    key->priv = material.private_key;
    key->pub = material.public_key;
    return true;
}

}  // namespace signed_image_keys
