/*
 * Computes message digests through OpenSSL's EVP interface. DigestStream maps a digest id to an
 * EVP algorithm and keeps one context with a sticky ok flag that any failed step clears.
 * calc_digest runs one stream over a whole buffer. A stream is updated any number of times and
 * then finished once, and digests_equal compares two results in constant time.
 */
#include "security/digest.h"

#include <openssl/crypto.h>

#include "security/crypto_types.h"
#include "security/openssl_util.h"

struct DigestStream::Context {
    ossl_ptr<EVP_MD_CTX> md{EVP_MD_CTX_new()};
};

namespace {

const EVP_MD* evp_md_of(int digest_type)
{
    switch (digest_type) {
    case DIGEST_SHA1: return EVP_sha1();
    case DIGEST_MD5: return EVP_md5();
    case DIGEST_SHA224: return EVP_sha224();
    case DIGEST_SHA256: return EVP_sha256();
    case DIGEST_SHA384: return EVP_sha384();
    case DIGEST_SHA512: return EVP_sha512();
    case DIGEST_SM3: return EVP_sm3();
    default: return nullptr;
    }
}

}  // namespace

DigestStream::DigestStream(int digest_type) : m_ctx(new Context)
{
    const EVP_MD* md = evp_md_of(digest_type);
    // A null context, an unmapped id (DIGEST_NONE included) or a failed init leaves the stream
    // unusable, so update does nothing and finish returns 0.
    m_ok = m_ctx->md && md != nullptr && EVP_DigestInit_ex(m_ctx->md.get(), md, nullptr) == 1;
}

DigestStream::~DigestStream() = default;

void DigestStream::update(const uint8_t* data, size_t len)
{
    if (m_ok && len > 0) m_ok = EVP_DigestUpdate(m_ctx->md.get(), data, len) == 1;
}

uint32_t DigestStream::finish(uint8_t* out)
{
    unsigned int produced = 0;
    if (!m_ok || out == nullptr || EVP_DigestFinal_ex(m_ctx->md.get(), out, &produced) != 1) produced = 0;
    // Finishing ends the stream, so a second finish returns 0.
    m_ok = false;
    return produced;
}

int calc_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len)
{
    if (out_len != nullptr) *out_len = 0;
    if ((data == nullptr && len > 0) || out == nullptr) return -1;
    DigestStream digest(digest_type);
    // Null data with length 0 reaches update, which skips zero lengths, so the result is the
    // digest of the empty input.
    digest.update(data, len);
    uint32_t produced = digest.finish(out);
    if (produced == 0) return -1;
    if (out_len != nullptr) *out_len = produced;
    return 0;
}

bool digests_equal(const uint8_t* a, const uint8_t* b, size_t len)
{
    return CRYPTO_memcmp(a, b, len) == 0;
}
