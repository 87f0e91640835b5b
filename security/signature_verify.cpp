#include "security/signature_verify.h"

#include <openssl/crypto.h>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/ecc160r1.h"
#include "security/openssl_util.h"
#include "security/rsa.h"
#include "security/sign.h"
#include "security/sm2.h"

namespace {

// The DER form sm2_verify takes of a raw r||s signature.
bool sm2_raw_to_der(const uint8_t* raw, uint32_t raw_len, uint8_t* der, uint32_t* der_len)
{
    uint32_t half = raw_len / 2;
    ossl_ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw, static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(raw + half, static_cast<int>(half), nullptr);
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0 || static_cast<uint32_t>(len) > SM2_DER_SIGNATURE_MAX) return false;
    unsigned char* p = der;
    i2d_ECDSA_SIG(sig.get(), &p);
    *der_len = static_cast<uint32_t>(len);
    return true;
}

}  // namespace

bool verify_digest(int digest_type, int signature_type, const uint8_t* public_key, uint32_t public_len,
                   const uint8_t* secret_key, uint32_t secret_len, const aes_ccm_param* ccm, const uint8_t* digest,
                   uint32_t digest_len, const uint8_t* sig, uint32_t sig_len)
{
    if (digest == nullptr || sig == nullptr || digest_len == 0 || digest_len != get_digest_size(digest_type))
        return false;
    bool has_public = public_key != nullptr && public_len > 0;
    switch (signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        return has_public && sig_len == public_len &&
               rsa_verify_digest(public_key, public_len, digest_type, digest, sig) == 0;
    case SIGNATURE_ECC160R1:
        return has_public && sig_len == ECC160R1_SIGNATURE_SIZE &&
               ecc160r1_verify(public_key, public_len, digest, digest_len, sig);
    case SIGNATURE_AES_128_CCM: {
        if (secret_key == nullptr || secret_len == 0 || ccm == nullptr) return false;
        uint8_t expected[MAX_SIGNATURE_SIZE];
        uint32_t expected_len = 0;
        return sign_digest(digest_type, signature_type, secret_key, secret_len, nullptr, 0, digest, digest_len,
                           expected, &expected_len, ccm) == 0 &&
               expected_len == sig_len && CRYPTO_memcmp(expected, sig, sig_len) == 0;
    }
    default:
        return false;
    }
}

bool verify_data(int digest_type, int signature_type, const uint8_t* public_key, uint32_t public_len,
                 const uint8_t* secret_key, uint32_t secret_len, const aes_ccm_param* ccm, const uint8_t* data,
                 uint32_t data_len, const uint8_t* sig, uint32_t sig_len)
{
    if (data == nullptr || sig == nullptr) return false;
    if (signature_type == SIGNATURE_SM2) {
        uint8_t der[SM2_DER_SIGNATURE_MAX];
        uint32_t der_len = 0;
        return public_key != nullptr && public_len > 0 && sig_len == SM2_RAW_SIGNATURE_SIZE &&
               sm2_raw_to_der(sig, sig_len, der, &der_len) &&
               sm2_verify(data, data_len, der, der_len, public_key, public_len) == 0;
    }
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    return calc_digest(digest_type, data, data_len, digest, &digest_len) == 0 &&
           verify_digest(digest_type, signature_type, public_key, public_len, secret_key, secret_len, ccm, digest,
                         digest_len, sig, sig_len);
}
