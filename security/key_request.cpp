/*
 * Turns a key request, a scheme name with optional private and public key file paths, into key
 * bytes in the forms the signers and verifiers take. load_key maps the scheme name and loads the
 * private key through load_private. It then either reads the public key file through load_public
 * or derives the public half from the parsed private key. Files come from the KeyFileSet, so each
 * path is read once per run, and key_file_t::within applies the size limit for each role.
 * key_ref_of then points a key_ref_t at the material's buffers, so the material must outlive the
 * reference and stay unchanged while it is used.
 */
#include "security/key_request.h"

#include <openssl/core_names.h>

#include "security/crypto_types.h"
#include "security/hex.h"
#include "security/key_files.h"
#include "security/manifest_records.h"
#include "security/openssl_util.h"

namespace {

// A private key's text keeps a NUL behind it in the key record.
const uint32_t kMaxPrivateKeyFile = KEY_PRIVATE_SIZE - 1;

// These are the six schemes load_key accepts; any other value from get_signature_type is refused.
bool is_signing_scheme(int signature_type)
{
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
    case SIGNATURE_AES_128_CCM:
    case SIGNATURE_ECC256:
    case SIGNATURE_ECC160R1:
    case SIGNATURE_SM2:
        return true;
    default:
        return false;
    }
}

bool is_rsa(int signature_type)
{
    return signature_type == SIGNATURE_RSA1024 || signature_type == SIGNATURE_RSA2048;
}

// True when the key is of the kind the signature scheme signs with.
bool key_fits_scheme(const EVP_PKEY* key, int signature_type)
{
    if (key == nullptr) return false;
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        // The key length in bits must be 8 × the scheme's byte size from get_rsa_key_size, so an
        // RSA key of another length is refused.
        return EVP_PKEY_is_a(key, "RSA") &&
               static_cast<uint32_t>(EVP_PKEY_get_bits(key)) == 8 * get_rsa_key_size(signature_type);
    case SIGNATURE_ECC160R1:
        return ec_curve_name(key) == "secp160r1";
    case SIGNATURE_ECC256:
        return is_ec_key(key);
    case SIGNATURE_SM2:
        return ec_curve_name(key) == "SM2";
    default:
        return false;
    }
}

// The public half of a parsed key in the form the signers verify with: the RSA modulus,
// X||Y for ECC160r1 and ECC256, 0x04||X||Y for SM2.
bool public_half(const EVP_PKEY* key, int signature_type, Bytes& out)
{
    out.clear();
    if (is_rsa(signature_type)) {
        BIGNUM* n = nullptr;
        if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return false;
        // The modulus is allocated by OpenSSL, and ossl_ptr takes ownership so it is freed when
        // this branch ends.
        ossl_ptr<BIGNUM> modulus(n);
        out.resize(static_cast<size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, out.data());
    } else {
        if (!ec_public_point(key, out)) return false;
        // The leading 04 of the uncompressed point is dropped for ECC160r1 and ECC256; SM2 keeps
        // it.
        if (signature_type != SIGNATURE_SM2) out.erase(out.begin());
    }
    // An empty half, or one larger than KEY_PUBLIC_SIZE, fails.
    return !out.empty() && out.size() <= KEY_PUBLIC_SIZE;
}

Status load_private(const key_file_t& file, const std::string& scheme, int signature_type, Bytes& out,
                    ossl_ptr<EVP_PKEY>& parsed)
{
    // The limit leaves one byte of KEY_PRIVATE_SIZE for the NUL that the RSA branch appends.
    Status read = file.within(kMaxPrivateKeyFile);
    if (!read) return read;
    const Bytes& text = file.bytes;
    if (signature_type == SIGNATURE_AES_128_CCM) {
        // The AES key file holds hex text: 32, 48 or 64 characters give a 16, 24 or 32 byte key.
        if (text.size() != 32 && text.size() != 48 && text.size() != 64)
            return refusal(kResultFailed, "AES_128_CCM key len[%ld] is wrong", static_cast<long>(text.size()));
        std::string hex(text.begin(), text.end());
        out.resize(text.size() / 2);
        uint32_t len = 0;
        if (!hex_to_bytes(hex.c_str(), out.data(), static_cast<uint32_t>(out.size()), &len))
            return refusal(kResultFailed, "%s is not a key in hexadecimal text.", file.path.c_str());
        // The key is trimmed to the count hex_to_bytes reports.
        out.resize(len);
        return Status::success();
    }
    parsed = read_pem_private_key(text.data(), text.size());
    // Text that does not parse gives null, which key_fits_scheme refuses.
    if (!key_fits_scheme(parsed.get(), signature_type))
        return refusal(kResultFailed, "%s holds no %s private key in PEM.", file.path.c_str(), scheme.c_str());
    // EC schemes store the raw private scalar rather than the PEM text.
    if (signature_type == SIGNATURE_ECC160R1 || signature_type == SIGNATURE_ECC256) {
        if (!ec_private_scalar(parsed.get(), out))
            return refusal(kResultFailed, "%s is not a PEM EC private key", file.path.c_str());
        return Status::success();
    }
    // SM2 and RSA keep the PEM text itself.
    out = text;
    // The RSA signer takes the PEM text with its NUL counted.
    if (is_rsa(signature_type)) out.push_back('\0');
    return Status::success();
}

Status load_public(const key_file_t& file, const std::string& scheme, int signature_type, Bytes& out)
{
    // Public files get the general key-file bound, not the private-key one.
    Status read = file.within(kMaxKeyFileBytes);
    if (!read) return read;
    bool ok = false;
    // For AES_128_CCM, the public file is read as an RSA public key, and its modulus length is not
    // matched to a scheme size.
    if (is_rsa(signature_type) || signature_type == SIGNATURE_AES_128_CCM) {
        ok = rsa_modulus_of_pem(file.path, file.bytes, out) &&
             (signature_type == SIGNATURE_AES_128_CCM || out.size() == get_rsa_key_size(signature_type));
        ok = ok && out.size() <= KEY_PUBLIC_SIZE;
    } else {
        ossl_ptr<EVP_PKEY> key = read_pem_public_key(file.bytes.data(), file.bytes.size());
        ok = key_fits_scheme(key.get(), signature_type) && public_half(key.get(), signature_type, out);
    }
    if (!ok) return refusal(kResultFailed, "%s holds no %s public key in PEM.", file.path.c_str(), scheme.c_str());
    return Status::success();
}

}  // namespace

Status load_key(const key_request_t& request, KeyFileSet& files, key_material_t* out)
{
    *out = key_material_t();
    // An empty scheme fails with an empty message.
    if (request.scheme.empty()) return Status::failure(kResultFailed, "");
    const int signature_type = get_signature_type(request.scheme.c_str());
    if (!is_signing_scheme(signature_type))
        return refusal(kResultFailed, "Signature scheme[%s] is not support.", request.scheme.c_str());
    ossl_ptr<EVP_PKEY> parsed;
    if (!request.private_path.empty()) {
        Status loaded =
            load_private(files.file(request.private_path), request.scheme, signature_type, out->private_key, parsed);
        if (!loaded) return loaded;
    }
    // A named public file takes precedence and ends the call, so public_from_private is then not
    // consulted.
    if (!request.public_path.empty())
        return load_public(files.file(request.public_path), request.scheme, signature_type, out->public_key);
    // Derivation needs a parsed key. AES_128_CCM requests, and requests without a private path,
    // leave parsed empty, so nothing is derived and no error is raised.
    if (request.public_from_private && parsed && !public_half(parsed.get(), signature_type, out->public_key))
        return refusal(kResultFailed, "Can't take the public key from %s.", request.private_path.c_str());
    return Status::success();
}

key_ref_t key_ref_of(const key_material_t& key, int digest_type, int signature_type)
{
    // The ref only points at the buffers, so it is valid while key lives unchanged. Empty vectors
    // leave null and 0, so has_private and has_public report false. ccm stays null and ccm_tag
    // stays false.
    key_ref_t ref;
    ref.digest_type = digest_type;
    ref.signature_type = signature_type;
    if (!key.private_key.empty()) {
        ref.private_key = key.private_key.data();
        ref.private_len = static_cast<uint32_t>(key.private_key.size());
    }
    if (!key.public_key.empty()) {
        ref.public_key = key.public_key.data();
        ref.public_len = static_cast<uint32_t>(key.public_key.size());
    }
    return ref;
}
