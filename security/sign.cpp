#include "security/sign.h"

#include "app/console.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/ecc160r1.h"
#include "security/rsa.h"
#include "security/sm2.h"

namespace {

int sign_rsa(int digest_type, int signature_type, const uint8_t* private_key, uint32_t private_len,
             const uint8_t* public_key, uint32_t public_len, const uint8_t* digest, uint8_t* sig, uint32_t* sig_len)
{
    if (rsa_sign_digest(signature_type, digest_type, private_key, private_len, digest, sig, sig_len) != 0) return -1;
    if (public_key == nullptr || public_len == 0) return 0;
    // The check uses the digest that was signed, whatever the key size.
    if (rsa_verify_digest(public_key, public_len, digest_type, digest, sig) != 0) {
        MSG_ERROR("rsa verify failed....");
        return -1;
    }
    MSG_OK("rsa verify ok....");
    return 0;
}

int sign_ecc160r1(const uint8_t* private_key, uint32_t private_len, const uint8_t* public_key, uint32_t public_len,
                  const uint8_t* digest, uint32_t digest_len, uint8_t* sig, uint32_t* sig_len)
{
    if (!ecc160r1_sign(private_key, private_len, digest, digest_len, sig)) {
        MSG_ERROR("ecc sign failed.");
        return -1;
    }
    *sig_len = ECC160R1_SIGNATURE_SIZE;
    if (public_key == nullptr || public_len == 0) return 0;
    if (!ecc160r1_verify(public_key, public_len, digest, digest_len, sig)) {
        MSG_ERROR("verify failed.");
        return -1;
    }
    MSG_OK("verify success");
    return 0;
}

int sign_sm2(const uint8_t* private_key, uint32_t private_len, const uint8_t* public_key, uint32_t public_len,
             const uint8_t* data, uint32_t data_len, uint8_t* sig, uint32_t* sig_len)
{
    uint8_t der[SM2_DER_SIGNATURE_MAX];
    uint32_t der_len = 0;
    int ret = sm2_sign(data, data_len, sig, sig_len, private_key, private_len, der, &der_len);
    if (ret != 0 || public_key == nullptr || public_len == 0) return ret;
    ret = sm2_verify(data, data_len, der, der_len, public_key, public_len);
    if (ret == 0)
        MSG_OK("SM2 verify succeed.");
    else
        MSG_ERROR("SM2 verify failed.");
    return ret;
}

int sign_aes_ccm(const uint8_t* key, uint32_t key_len, const aes_ccm_param* ccm, const uint8_t* digest,
                 uint32_t digest_len, uint8_t* sig, uint32_t* sig_len)
{
    if (ccm == nullptr) return kSignNoCcmParams;
    if (ccm->iv_len > sizeof(ccm->iv) || ccm->aad_len > sizeof(ccm->aad) || ccm->tag_len > 16) {
        MSG_ERROR("AES-CCM parameters out of range: iv_len %u, aad_len %u, tag_len %llu.",
                  static_cast<unsigned>(ccm->iv_len), static_cast<unsigned>(ccm->aad_len),
                  static_cast<unsigned long long>(ccm->tag_len));
        return -1;
    }
    return aes_ccm_sign(digest, digest_len, ccm->aad, ccm->aad_len, key, key_len, ccm->iv, ccm->iv_len, nullptr,
                        static_cast<uint32_t>(ccm->tag_len), sig, sig_len);
}

}  // namespace

int sign_digest(int digest_type, int signature_type, const uint8_t* private_key, uint32_t private_len,
                const uint8_t* public_key, uint32_t public_len, const uint8_t* digest, uint32_t digest_len,
                uint8_t* sig, uint32_t* sig_len, const aes_ccm_param* ccm)
{
    if (sig == nullptr || sig_len == nullptr || digest == nullptr || digest_len != get_digest_size(digest_type) ||
        digest_len == 0)
        return -1;
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        return sign_rsa(digest_type, signature_type, private_key, private_len, public_key, public_len, digest, sig,
                        sig_len);
    case SIGNATURE_ECC160R1:
        return sign_ecc160r1(private_key, private_len, public_key, public_len, digest, digest_len, sig, sig_len);
    case SIGNATURE_AES_128_CCM:
        return sign_aes_ccm(private_key, private_len, ccm, digest, digest_len, sig, sig_len);
    default:
        return -1;
    }
}

int sign_data(int digest_type, int signature_type, const uint8_t* private_key, uint32_t private_len,
              const uint8_t* public_key, uint32_t public_len, const uint8_t* data, uint32_t data_len, uint8_t* sig,
              uint32_t* sig_len, const aes_ccm_param* ccm)
{
    if (sig == nullptr || sig_len == nullptr) return -1;
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    // Nothing is signed without a digest: a signature over no bytes would prove nothing.
    if (calc_digest(digest_type, data, data_len, digest, &digest_len) != 0) {
        MSG_ERROR("cannot sign: digest type %d is not a digest.", digest_type);
        return -1;
    }
    if (signature_type == SIGNATURE_SM2)
        return sign_sm2(private_key, private_len, public_key, public_len, data, data_len, sig, sig_len);
    return sign_digest(digest_type, signature_type, private_key, private_len, public_key, public_len, digest,
                       digest_len, sig, sig_len, ccm);
}
