#include "image/signing_keys.h"

#include <algorithm>
#include <cstring>

#include "app/bytes.h"
#include "app/common.h"
#include "app/console.h"
#include "image/image_package.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/hex.h"

namespace {

const uint32_t kMaxCcmText = 256;

// The key list compares names over their first KEY_NAME_LEN characters.
bool is_built_in_name(const std::string& name)
{
    return name.substr(0, KEY_NAME_LEN) == DEF_KEY_NAME;
}

bool same_public_key(const sign_key_t& key, const Bytes& public_key)
{
    return key.public_key_len == public_key.size() && !public_key.empty() &&
           memcmp(key.public_key, public_key.data(), public_key.size()) == 0;
}

// Hexadecimal text of at most kMaxCcmText characters into `out` (256 bytes).
bool ccm_bytes(const std::string& text, uint8_t* out, uint32_t* out_len)
{
    return hex_to_bytes(text.c_str(), out, sizeof(aes_ccm_param::iv), out_len);
}

// Takes a loaded key into the record; the material fits the record's buffers, as the
// key files and public halves that load are bounded by them.
void take_material(const key_material_t& key, sign_key_t* out)
{
    std::copy(key.private_key.begin(), key.private_key.end(), out->private_key);
    out->private_key_len = static_cast<uint32_t>(key.private_key.size());
    std::copy(key.public_key.begin(), key.public_key.end(), out->public_key);
    out->public_key_len = static_cast<uint32_t>(key.public_key.size());
}

}  // namespace

bool loadKeyFiles(const key_request_t& request, KeyFileSet& files, key_material_t* out)
{
    return ok_else_print(load_key(request, files, out));
}

int read_signing_key(const std::string& name, const signing_key_request_t& request, const KeyLookup& find,
                     const Bytes& built_in_pub, sign_key_t* out)
{
    // The record is GenSignatrueKey's work, whoever asks for it.
    const char* const op = "GenSignatrueKey";
    const std::string& priv_path = request.private_key;
    TRACE_D_IN(op, "keyName:%s", name.c_str());
    TRACE_D_IN(op, "privkeyFile:%s", priv_path.c_str());
    TRACE_D_IN(op, "pubkeyFile:%s", request.public_key.c_str());
    TRACE_D_IN(op, "digestType:%s", request.digest.c_str());
    TRACE_D_IN(op, "signatureType:%s", request.signature.c_str());
    memset(out, 0, sizeof(*out));
    if (priv_path.empty()) {
        MSG_WARN("May be use default key to sign...");
        return 0;
    }
    KeyFileSet files;
    if (!files.exists(priv_path)) {
        MSG_ERROR("File:%s is not existed.", priv_path.c_str());
        return -1;
    }
    int digest_type = get_digest_type(request.digest.c_str());
    if (digest_type == 0) {
        MSG_ERROR("Digest scheme[%s] is not support.", request.digest.c_str());
        return -1;
    }
    int signature_type = get_signature_type(request.signature.c_str());
    if (signature_type == 0) {
        MSG_ERROR("Signature scheme[%s] is not support.", request.signature.c_str());
        return -1;
    }
    const sign_key_t* present = nullptr;
    if (find && !find(name, &present)) return -1;
    strncpy(out->name, name.c_str(), KEY_NAME_LEN);
    out->name[KEY_NAME_LEN] = '\0';
    out->digest_type = digest_type;
    out->signature_type = signature_type;
    // Without a public key file the public half comes from the private key, so every
    // signature is verified at once and the key list never pairs keys that differ.
    key_material_t key;
    if (!loadKeyFiles({request.signature, priv_path, request.public_key, true}, files, &key)) return -1;
    take_material(key, out);
    const bool built_in_name = is_built_in_name(name);
    if (!built_in_name && present != nullptr && present->public_key_len != 0) {
        // config.yaml registers this name's public half: the pkey partition advertises it
        // and a later verification checks what is signed under the name with it, so only
        // its pair may sign.
        if (!same_public_key(*out, Bytes(present->public_key, present->public_key + present->public_key_len))) {
            MSG_ERROR("%s is not the private key of the public key the package registers for key [%s]: what it "
                      "signs under [%s] would not verify; -kn chooses another key name.",
                      priv_path.c_str(), out->name, out->name);
            return -1;
        }
    } else if (!find && built_in_name && !same_public_key(*out, built_in_pub)) {
        MSG_WARN("%s takes the place of the built-in key %s for this run.", priv_path.c_str(), DEF_KEY_NAME);
    }
    if (request.ccm != nullptr) out->ccm = *request.ccm;
    return 0;
}

int GenSignatrueKey(ImagePackage& package, const named_key_request_t& request, sign_key_t* out)
{
    if (out == nullptr) return kSignatureKeyNoOutput;
    KeyLookup find = [&package](const std::string& name, const sign_key_t** present) {
        sign_key_t* key = nullptr;
        bool found = package.findKey(name, &key);
        *present = key;
        return found;
    };
    const std::string name = request.key_name.empty() ? DEF_KEY_NAME : request.key_name;
    int rc = read_signing_key(name, request.key, find, Bytes(), out);
    if (rc != 0 || request.key.private_key.empty()) return rc;
    // A device trusts under def_otp the key its otp partition names, the user's own;
    // the package knows only the built-in one, and a later -vf checks with that.
    if (is_built_in_name(name) && !same_public_key(*out, package.builtInPublicKey()))
        MSG_WARN("%s takes the place of the built-in development key %s for this run; -vf checks %s's partitions "
                 "against the built-in key.",
                 request.key.private_key.c_str(), DEF_KEY_NAME, DEF_KEY_NAME);
    package.updateKey(*out);
    return 0;
}

int genDefaultSignatureKey(ImagePackage& package, const signing_key_request_t& request, sign_key_t* out)
{
    if (out == nullptr) return kSignatureKeyNoOutput;
    // The key signs what the run writes itself (an update, a container), in place of the
    // built-in key: nothing the package registers is checked with it.
    int rc = read_signing_key(DEF_KEY_NAME, request, nullptr, package.builtInPublicKey(), out);
    if (rc == 0 && !request.private_key.empty()) package.updateKey(*out);
    return rc;
}

int setCcmParam(const std::string& iv, const std::string& aad, const std::string& tag_len, aes_ccm_param* out)
{
    if (out == nullptr) return -1;
    if (iv.empty()) {
        MSG_ERROR("iv hex string is empty.");
        return -1;
    }
    if (aad.empty()) {
        MSG_ERROR("aad hex string is empty.");
        return -1;
    }
    if (tag_len.empty()) {
        MSG_ERROR("tag_length is empty.");
        return -1;
    }
    if (iv.size() > kMaxCcmText) {
        MSG_WARN("iv hex string is too long.");
        return -1;
    }
    if (aad.size() > kMaxCcmText) {
        MSG_WARN("aad hex string is too long.");
        return -1;
    }
    aes_ccm_param param = {};
    // AES-CCM takes a nonce of 7 to 13 bytes and an even tag length from 4 to 16.
    if (!ccm_bytes(iv, param.iv, &param.iv_len) || param.iv_len < 7 || param.iv_len > 13) {
        MSG_ERROR("iv hex string [%s] is wrong, AES-CCM takes 7 to 13 bytes of iv.", iv.c_str());
        return -1;
    }
    if (!ccm_bytes(aad, param.aad, &param.aad_len)) {
        MSG_ERROR("aad hex string [%s] is wrong.", aad.c_str());
        return -1;
    }
    uint64_t tag = 0;
    if (!ParseNumber(tag_len, &tag) || tag < 4 || tag > 16 || tag % 2 != 0) {
        MSG_ERROR("tag_length [%s] is wrong, AES-CCM takes an even tag length from 4 to 16.", tag_len.c_str());
        return -1;
    }
    param.tag_len = tag;
    *out = param;
    return 0;
}
