#include "security/sign.h"

#include <algorithm>

#include "app/console.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/ecc160r1.h"
#include "security/rsa.h"
#include "security/signature_verify.h"
#include "security/sm2.h"

namespace {

// What is signed: the data (SM2 signs it itself) and its digest (every other scheme).
struct signed_input_t {
    const uint8_t* data;
    uint32_t data_len;
    const uint8_t* digest;
    uint32_t digest_len;
};

int sign_aes_ccm(const key_ref_t& key, const signed_input_t& in, uint8_t* sig, uint32_t* sig_len)
{
    const aes_ccm_param* ccm = key.ccm;
    if (ccm == nullptr) return kSignNoCcmParams;
    if (ccm->iv_len > sizeof(ccm->iv) || ccm->aad_len > sizeof(ccm->aad) || ccm->tag_len > 16) {
        MSG_ERROR("AES-CCM parameters out of range: iv_len %u, aad_len %u, tag_len %llu.",
                  static_cast<unsigned>(ccm->iv_len), static_cast<unsigned>(ccm->aad_len),
                  static_cast<unsigned long long>(ccm->tag_len));
        return -1;
    }
    const uint32_t tag_len = static_cast<uint32_t>(ccm->tag_len);
    if (!key.ccm_tag)
        return aes_ccm_sign(in.digest, in.digest_len, ccm->aad, ccm->aad_len, key.private_key, key.private_len,
                            ccm->iv, ccm->iv_len, nullptr, tag_len, sig, sig_len);
    // The tag (at most 16 bytes) fits every digest (at least 16).
    uint8_t cipher[MAX_DIGEST_SIZE];
    uint32_t cipher_len = 0;
    uint8_t tag[16];
    int rc = aes_ccm_sign(in.digest, in.digest_len, ccm->aad, ccm->aad_len, key.private_key, key.private_len, ccm->iv,
                          ccm->iv_len, tag, tag_len, cipher, &cipher_len);
    if (rc != 0) return rc;
    std::fill(sig, sig + in.digest_len, 0);
    std::copy(tag, tag + tag_len, sig);
    *sig_len = in.digest_len;
    return 0;
}

// The signature alone, by the key's scheme.
int make_signature(const key_ref_t& key, const signed_input_t& in, uint8_t* sig, uint32_t* sig_len)
{
    switch (key.signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048: {
        Status made =
            rsa_sign_digest(key.signature_type, key.digest_type, key.private_key, key.private_len, in.digest, sig, sig_len);
        if (!made) MSG_ERROR("%s", made.reason.c_str());
        return made.code;
    }
    case SIGNATURE_ECC160R1:
        if (!ecc160r1_sign(key.private_key, key.private_len, in.digest, in.digest_len, sig)) {
            MSG_ERROR("ecc sign failed.");
            return -1;
        }
        *sig_len = ECC160R1_SIGNATURE_SIZE;
        return 0;
    case SIGNATURE_SM2: {
        if (in.data == nullptr) return -1;
        uint8_t der[SM2_DER_SIGNATURE_MAX];
        uint32_t der_len = 0;
        return sm2_sign(in.data, in.data_len, sig, sig_len, key.private_key, key.private_len, der, &der_len);
    }
    case SIGNATURE_AES_128_CCM:
        return sign_aes_ccm(key, in, sig, sig_len);
    default:
        return -1;
    }
}

// The lines that say whether a fresh signature verified with the public key.
struct check_lines_t {
    const char* ok;
    const char* failed;
};

check_lines_t check_lines_of(int signature_type)
{
    switch (signature_type) {
    case SIGNATURE_ECC160R1: return {"verify success", "verify failed."};
    case SIGNATURE_SM2: return {"SM2 verify succeed.", "SM2 verify failed."};
    default: return {"rsa verify ok....", "rsa verify failed...."};
    }
}

// The fresh signature checked by the verifying side: 0, or the failure code (SM2 keeps
// sm2_verify's).
int check_signature(const key_ref_t& key, const signed_input_t& in, const uint8_t* sig, uint32_t sig_len)
{
    if (key.signature_type == SIGNATURE_SM2)
        return sm2_verify_raw(in.data, in.data_len, sig, sig_len, key.public_key, key.public_len);
    return verify_digest(key, in.digest, in.digest_len, sig, sig_len) ? 0 : -1;
}

// Signs, then checks the signature with the public key when there is one. An AES-CCM
// key has no public half: its signature could only be made again, not checked.
int sign_and_check(const key_ref_t& key, const signed_input_t& in, uint8_t* sig, uint32_t* sig_len)
{
    int rc = make_signature(key, in, sig, sig_len);
    if (rc != 0 || !key.has_public() || key.signature_type == SIGNATURE_AES_128_CCM) return rc;
    rc = check_signature(key, in, sig, *sig_len);
    check_lines_t lines = check_lines_of(key.signature_type);
    if (rc == 0)
        MSG_OK("%s", lines.ok);
    else
        MSG_ERROR("%s", lines.failed);
    return rc;
}

}  // namespace

int sign_digest(const key_ref_t& key, const uint8_t* digest, uint32_t digest_len, uint8_t* sig, uint32_t* sig_len)
{
    if (sig == nullptr || sig_len == nullptr || digest == nullptr || digest_len != get_digest_size(key.digest_type) ||
        digest_len == 0)
        return -1;
    return sign_and_check(key, {nullptr, 0, digest, digest_len}, sig, sig_len);
}

int sign_data(const key_ref_t& key, const uint8_t* data, uint32_t data_len, uint8_t* sig, uint32_t* sig_len)
{
    if (sig == nullptr || sig_len == nullptr) return -1;
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    // Nothing is signed without a digest: a signature over no bytes would prove nothing.
    if (calc_digest(key.digest_type, data, data_len, digest, &digest_len) != 0) {
        MSG_ERROR("cannot sign: digest type %d is not a digest.", key.digest_type);
        return -1;
    }
    return sign_and_check(key, {data, data_len, digest, digest_len}, sig, sig_len);
}
