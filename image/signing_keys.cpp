#include "image/signing_keys.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "app/bytes.h"
#include "app/common.h"
#include "app/console.h"
#include "app/host_files.h"
#include "app/key_file.h"
#include "image/image_package.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/hex.h"
#include "security/key_files.h"
#include "security/openssl_util.h"

namespace {

const uint32_t kMaxCcmText = 256;
// A private key's text keeps a NUL behind it in the key record.
const uint32_t kMaxPrivateKeyFile = KEY_PRIVATE_SIZE - 1;

std::string curve_name(const EVP_PKEY* key)
{
    char name[80];
    if (!is_ec_key(key) ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), nullptr) != 1)
        return "";
    return name;
}

// True when the key is of the kind the signature scheme signs with.
bool key_fits_scheme(const EVP_PKEY* key, int signature_type)
{
    if (key == nullptr) return false;
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        return EVP_PKEY_is_a(key, "RSA") &&
               static_cast<uint32_t>(EVP_PKEY_get_bits(key)) == 8 * get_rsa_key_size(signature_type);
    case SIGNATURE_ECC160R1:
        return curve_name(key) == "secp160r1";
    case SIGNATURE_ECC256:
        return is_ec_key(key);
    case SIGNATURE_SM2:
        return curve_name(key) == "SM2";
    default:
        return false;
    }
}

bool copy_out(const Bytes& bytes, uint32_t capacity, uint8_t* out, uint32_t* out_len)
{
    if (bytes.empty() || bytes.size() > capacity) return false;
    memcpy(out, bytes.data(), bytes.size());
    *out_len = static_cast<uint32_t>(bytes.size());
    return true;
}

// A failure of the EC key reader, which has printed its reason.
Status reported_below(bool ok)
{
    return ok ? Status::success() : Status::failure(kResultFailed, "");
}

Status load_private_key(int signature_type, const std::string& scheme, const std::string& path, uint8_t* out,
                        uint32_t* out_len)
{
    Bytes text;
    Status read = read_key_file(path, text, kMaxPrivateKeyFile);
    if (!read) return read;
    if (signature_type == SIGNATURE_AES_128_CCM) {
        if (text.size() != 32 && text.size() != 48 && text.size() != 64)
            return refusal(kResultFailed, "AES_128_CCM key len[%ld] is wrong", static_cast<long>(text.size()));
        text.push_back('\0');
        if (!hex_to_bytes(reinterpret_cast<const char*>(text.data()), out, KEY_PRIVATE_SIZE, out_len))
            return refusal(kResultFailed, "%s is not a key in hexadecimal text.", path.c_str());
        return Status::success();
    }
    if (!key_fits_scheme(read_pem_private_key(text.data(), text.size()).get(), signature_type))
        return refusal(kResultFailed, "%s holds no %s private key in PEM.", path.c_str(), scheme.c_str());
    if (signature_type == SIGNATURE_ECC160R1 || signature_type == SIGNATURE_ECC256)
        return reported_below(LoadECPrivateKey(path, out, KEY_PRIVATE_SIZE, out_len));
    // RSA and SM2 keep the PEM text, NUL-terminated for the PEM parsers; the RSA
    // length counts the NUL, as the RSA signer wants it.
    text.push_back('\0');
    memcpy(out, text.data(), text.size());
    *out_len = static_cast<uint32_t>(signature_type == SIGNATURE_SM2 ? text.size() - 1 : text.size());
    return Status::success();
}

Status load_public_key(int signature_type, const std::string& scheme, const std::string& path, uint8_t* out,
                       uint32_t* out_len)
{
    Bytes text;
    Status read = read_key_file(path, text);
    if (!read) return read;
    Bytes key;
    bool ok = false;
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        ok = RSAGenerateBNPubKey(path, key) && key.size() == get_rsa_key_size(signature_type);
        break;
    case SIGNATURE_AES_128_CCM:
        ok = RSAGenerateBNPubKey(path, key);
        break;
    case SIGNATURE_ECC160R1:
    case SIGNATURE_ECC256:
    case SIGNATURE_SM2: {
        ossl_ptr<EVP_PKEY> pem_key = read_pem_public_key(text.data(), text.size());
        ok = key_fits_scheme(pem_key.get(), signature_type) &&
             ecPubKeyPemToHex(std::string(text.begin(), text.end()), key) == 0;
        // The EC signers take X||Y; SM2 keeps the 0x04 in front.
        if (ok && signature_type != SIGNATURE_SM2) key.erase(key.begin());
        break;
    }
    default:
        break;
    }
    if (!ok || !copy_out(key, KEY_PUBLIC_SIZE, out, out_len))
        return refusal(kResultFailed, "%s holds no %s public key in PEM.", path.c_str(), scheme.c_str());
    return Status::success();
}

// The public key of the private key in a PEM file, in the form the signers verify
// with: the RSA modulus, X||Y for ECC160r1, 0x04||X||Y for SM2.
bool derive_public_key(int signature_type, const std::string& priv_path, uint8_t* out, uint32_t* out_len)
{
    Bytes text;
    if (!read_key_file(priv_path, text, kMaxPrivateKeyFile)) return false;
    ossl_ptr<EVP_PKEY> key = read_pem_private_key(text.data(), text.size());
    if (!key) return false;
    Bytes public_key;
    if (signature_type == SIGNATURE_RSA1024 || signature_type == SIGNATURE_RSA2048) {
        BIGNUM* n = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) return false;
        ossl_ptr<BIGNUM> modulus(n);
        public_key.resize(static_cast<size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, public_key.data());
    } else {
        ossl_ptr<BIO> bio(BIO_new(BIO_s_mem()));
        char* pem = nullptr;
        if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return false;
        long pem_len = BIO_get_mem_data(bio.get(), &pem);
        if (ecPubKeyPemToHex(std::string(pem, static_cast<size_t>(pem_len)), public_key) != 0) return false;
        if (signature_type != SIGNATURE_SM2) public_key.erase(public_key.begin());
    }
    return copy_out(public_key, KEY_PUBLIC_SIZE, out, out_len);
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

}  // namespace

int ecPubKeyPemToHex(const std::string& pem, std::vector<uint8_t>& out)
{
    std::string hex;
    if (!ECPublicKeyToHex(pem, hex)) return -1;
    hex = "04" + hex;
    std::vector<uint8_t> point(hex.size() / 2);
    uint32_t count = 0;
    if (!hex_to_bytes(hex.c_str(), point.data(), static_cast<uint32_t>(point.size()), &count)) return -1;
    out.insert(out.end(), point.begin(), point.begin() + count);
    return 0;
}

bool loadKeyFiles(const std::string& scheme, const std::string& priv_path, uint8_t* priv, uint32_t* priv_len,
                  const std::string& pub_path, uint8_t* pub, uint32_t* pub_len)
{
    if (scheme.empty()) return false;
    int signature_type = get_signature_type(scheme.c_str());
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
    case SIGNATURE_AES_128_CCM:
    case SIGNATURE_ECC256:
    case SIGNATURE_ECC160R1:
    case SIGNATURE_SM2:
        break;
    default:
        MSG_ERROR("Signature scheme[%s] is not support.", scheme.c_str());
        return false;
    }
    // An empty path names no file; a named file must be a key of the scheme.
    if (!priv_path.empty() && priv != nullptr && priv_len != nullptr &&
        !ok_else_print(load_private_key(signature_type, scheme, priv_path, priv, priv_len)))
        return false;
    if (!pub_path.empty() && pub != nullptr && pub_len != nullptr &&
        !ok_else_print(load_public_key(signature_type, scheme, pub_path, pub, pub_len)))
        return false;
    return true;
}

int read_signing_key(const std::string& name, const std::string& priv_path, const std::string& pub_path,
                     const std::string& digest, const std::string& signature, const aes_ccm_param* ccm,
                     const KeyLookup& find, const Bytes& built_in_pub, sign_key_t* out)
{
    // The record is GenSignatrueKey's work, whoever asks for it.
    const char* const op = "GenSignatrueKey";
    TRACE_D_IN(op, "keyName:%s", name.c_str());
    TRACE_D_IN(op, "privkeyFile:%s", priv_path.c_str());
    TRACE_D_IN(op, "pubkeyFile:%s", pub_path.c_str());
    TRACE_D_IN(op, "digestType:%s", digest.c_str());
    TRACE_D_IN(op, "signatureType:%s", signature.c_str());
    memset(out, 0, sizeof(*out));
    if (priv_path.empty()) {
        MSG_WARN("May be use default key to sign...");
        return 0;
    }
    if (!file_exists(priv_path)) {
        MSG_ERROR("File:%s is not existed.", priv_path.c_str());
        return -1;
    }
    int digest_type = get_digest_type(digest.c_str());
    if (digest_type == 0) {
        MSG_ERROR("Digest scheme[%s] is not support.", digest.c_str());
        return -1;
    }
    int signature_type = get_signature_type(signature.c_str());
    if (signature_type == 0) {
        MSG_ERROR("Signature scheme[%s] is not support.", signature.c_str());
        return -1;
    }
    const sign_key_t* present = nullptr;
    if (find && !find(name, &present)) return -1;
    strncpy(out->name, name.c_str(), KEY_NAME_LEN);
    out->name[KEY_NAME_LEN] = '\0';
    out->digest_type = digest_type;
    out->signature_type = signature_type;
    if (!loadKeyFiles(signature, priv_path, out->private_key, &out->private_key_len, pub_path, out->public_key,
                      &out->public_key_len))
        return -1;
    // Without a public key file the public half comes from the private key, so every
    // signature is verified at once and the key list never pairs keys that differ.
    if (pub_path.empty() && signature_type != SIGNATURE_AES_128_CCM &&
        !derive_public_key(signature_type, priv_path, out->public_key, &out->public_key_len)) {
        MSG_ERROR("Can't take the public key from %s.", priv_path.c_str());
        return -1;
    }
    if (present != nullptr && present->public_key_len != 0) {
        // The package registers this name's public half (the built-in key's, or the one
        // config.yaml gives): what is signed under the name is checked with that one, by
        // a later verification and by the device, so only its pair may sign.
        if (!same_public_key(*out, Bytes(present->public_key, present->public_key + present->public_key_len))) {
            MSG_ERROR("%s is not the private key of the public key the package registers for key [%s]: what it "
                      "signs under [%s] would not verify; -kn chooses another key name.",
                      priv_path.c_str(), out->name, out->name);
            return -1;
        }
    } else if (!find && name.substr(0, KEY_NAME_LEN) == DEF_KEY_NAME && !same_public_key(*out, built_in_pub)) {
        MSG_WARN("%s takes the place of the built-in key %s for this run.", priv_path.c_str(), DEF_KEY_NAME);
    }
    if (ccm != nullptr) out->ccm = *ccm;
    return 0;
}

int ImagePackage::GenSignatrueKey(const std::string& key_name, const std::string& priv_path,
                                  const std::string& pub_path, const std::string& digest,
                                  const std::string& signature, const aes_ccm_param* ccm, sign_key_t* out)
{
    if (out == nullptr) return kSignatureKeyNoOutput;
    KeyLookup find = [this](const std::string& name, const sign_key_t** present) {
        sign_key_t* key = nullptr;
        bool found = findKey(name, &key);
        *present = key;
        return found;
    };
    int rc = read_signing_key(key_name.empty() ? DEF_KEY_NAME : key_name, priv_path, pub_path, digest, signature,
                              ccm, find, Bytes(), out);
    if (rc == 0 && !priv_path.empty()) updateKey(*out);
    return rc;
}

int ImagePackage::genDefaultSignatureKey(const std::string& priv_path, const std::string& pub_path,
                                         const std::string& digest, const std::string& signature,
                                         const aes_ccm_param* ccm, sign_key_t* out)
{
    if (out == nullptr) return kSignatureKeyNoOutput;
    // The key signs what the run writes itself (an update, a container), in place of the
    // built-in key: nothing the package registers is checked with it.
    const img_item_t& pub = m_keyBlock.def_pub_key;
    const Bytes built_in_pub = pub.data != nullptr ? Bytes(pub.data, pub.data + pub.size) : Bytes();
    int rc = read_signing_key(DEF_KEY_NAME, priv_path, pub_path, digest, signature, ccm, nullptr, built_in_pub, out);
    if (rc == 0 && !priv_path.empty()) updateKey(*out);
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
