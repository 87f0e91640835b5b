#include "security/digest.h"

#include <mbedtls/md.h>
#include <openssl/evp.h>

#include "security/crypto_types.h"

namespace {

mbedtls_md_type_t mbedtls_md_of(int digest_type)
{
    switch (digest_type) {
    case DIGEST_SHA1: return MBEDTLS_MD_SHA1;
    case DIGEST_MD5: return MBEDTLS_MD_MD5;
    case DIGEST_SHA224: return MBEDTLS_MD_SHA224;
    case DIGEST_SHA256: return MBEDTLS_MD_SHA256;
    case DIGEST_SHA384: return MBEDTLS_MD_SHA384;
    case DIGEST_SHA512: return MBEDTLS_MD_SHA512;
    default: return MBEDTLS_MD_NONE;
    }
}

}  // namespace

int sm3_digest(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len)
{
    unsigned int produced = 0;
    int ok = EVP_Digest(data, len, out, &produced, EVP_sm3(), nullptr);
    if (out_len != nullptr) *out_len = ok == 1 ? produced : 0;
    return ok == 1 ? 0 : -1;
}

int calc_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len)
{
    if (out_len != nullptr) *out_len = 0;
    if ((data == nullptr && len > 0) || out == nullptr) return -1;
    if (digest_type == DIGEST_SM3) return sm3_digest(data, len, out, out_len);
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(mbedtls_md_of(digest_type));
    if (info == nullptr || mbedtls_md(info, data, len, out) != 0) return -1;
    if (out_len != nullptr) *out_len = get_digest_size(digest_type);
    return 0;
}
