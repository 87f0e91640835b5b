/*
 * Signs and verifies RSA PKCS#1 v1.5 with mbed TLS, using OpenSSL only to pre-check the PEM text
 * and as the random source for blinding. rsa_sign hashes the data and calls rsa_sign_digest, which
 * parses the key, checks its size against the signature type and signs; rsa_verify_digest rebuilds
 * a public key from a raw modulus. Each mbed TLS context is initialised and freed on the same
 * call, whatever the result.
 */
#include "security/rsa.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <openssl/rand.h>

#include "app/console.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/openssl_util.h"

namespace {

// An RSA2048 signature, the longest the key types make.
const uint32_t kLongestSignature = 256;

// Random source for the blinding of the private-key operation; PKCS#1 v1.5 signatures
// stay deterministic.
int blinding_rng(void*, unsigned char* out, size_t len)
{
    // mbed TLS wants 0 for success, OpenSSL's RAND_bytes returns 1.
    return RAND_bytes(out, static_cast<int>(len)) == 1 ? 0 : -1;
}

// DigestInfo identifier of a digest type; SM3 has none and is signed raw.
bool pkcs1_hash_of(int digest_type, mbedtls_md_type_t* md)
{
    switch (digest_type) {
    case DIGEST_SHA1: *md = MBEDTLS_MD_SHA1; return true;
    case DIGEST_MD5: *md = MBEDTLS_MD_MD5; return true;
    case DIGEST_SHA224: *md = MBEDTLS_MD_SHA224; return true;
    case DIGEST_SHA256: *md = MBEDTLS_MD_SHA256; return true;
    case DIGEST_SHA384: *md = MBEDTLS_MD_SHA384; return true;
    case DIGEST_SHA512: *md = MBEDTLS_MD_SHA512; return true;
    // With MBEDTLS_MD_NONE mbed TLS pads the digest bytes as given, with no DigestInfo.
    case DIGEST_SM3: *md = MBEDTLS_MD_NONE; return true;
    default: return false;
    }
}

// mbed TLS reads PEM only up to a terminating NUL that the length counts.
std::vector<uint8_t> with_terminating_nul(const uint8_t* key, uint32_t len)
{
    std::vector<uint8_t> text(key, key + len);
    // A text already ending in NUL is not given a second one.
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    return text;
}

// Parses an RSA private key; 0, or the mbed TLS code (MBEDTLS_ERR_PK_TYPE_MISMATCH for
// a key of another kind).
int parse_rsa_private(mbedtls_pk_context* pk, const uint8_t* key, uint32_t len)
{
    std::vector<uint8_t> text = with_terminating_nul(key, len);
    int ret = mbedtls_pk_parse_key(pk, text.data(), text.size(), nullptr, 0);
    if (ret == 0 && mbedtls_pk_get_type(pk) != MBEDTLS_PK_RSA) ret = MBEDTLS_ERR_PK_TYPE_MISMATCH;
    return ret;
}

int pkcs1_sign(mbedtls_pk_context* pk, int digest_type, const uint8_t* digest, uint8_t* sig)
{
    mbedtls_md_type_t md = MBEDTLS_MD_NONE;
    if (!pkcs1_hash_of(digest_type, &md)) return -1;
    // The hash length comes from the digest type, not from the caller, so `digest` must hold that
    // many bytes.
    return mbedtls_rsa_pkcs1_sign(mbedtls_pk_rsa(*pk), blinding_rng, nullptr, MBEDTLS_RSA_PRIVATE, md,
                                  get_digest_size(digest_type), digest, sig);
}

}  // namespace

Status rsa_sign_digest(int signature_type, int digest_type, const uint8_t* key, uint32_t key_len,
                       const uint8_t* digest, uint8_t* sig, uint32_t* sig_len)
{
    // The OpenSSL read refuses text that holds no unencrypted PEM private key before mbed TLS
    // parses it.
    if (key == nullptr || !read_pem_private_key(key, key_len)) return Status::failure(kResultFailed, "parse pem key fail!");
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    Status result;
    int ret = parse_rsa_private(&pk, key, key_len);
    if (ret == MBEDTLS_ERR_PK_TYPE_MISMATCH) {
        result = Status::failure(kResultFailed, "failed! the private key is not an RSA key");
    } else if (ret != 0) {
        result = Status::failure(kResultFailed, "failed! mbedtls_pk parse key fail!");
    } else if (mbedtls_pk_get_bitlen(&pk) != 8 * get_rsa_key_size(signature_type)) {
        result = Status::failure(kResultFailed, "failed! a " + std::to_string(mbedtls_pk_get_bitlen(&pk)) +
                                                    "-bit RSA key cannot make a " +
                                                    std::to_string(get_rsa_key_size(signature_type)) +
                                                    "-byte signature");
    } else if ((ret = pkcs1_sign(&pk, digest_type, digest, sig)) != 0) {
        char code[16];
        // mbed TLS codes are negative, so the message shows their magnitude as -0x followed by
        // four hex digits.
        snprintf(code, sizeof(code), "-0x%04x", static_cast<unsigned>(-ret));
        result = Status::failure(kResultFailed, std::string("failed! mbedtls_rsa_pkcs1_sign returned ") + code);
    } else {
        *sig_len = get_signature_size(signature_type);
    }
    // Every branch sets `result` instead of returning, so the context is freed on each path.
    mbedtls_pk_free(&pk);
    return result;
}

int rsa_verify_digest(const uint8_t* modulus, uint32_t modulus_len, int digest_type, const uint8_t* digest,
                      const uint8_t* sig)
{
    mbedtls_md_type_t md = MBEDTLS_MD_NONE;
    if (modulus == nullptr || digest == nullptr || sig == nullptr || !pkcs1_hash_of(digest_type, &md)) return -1;
    // The public exponent is fixed at 65537 in big-endian bytes.
    static const uint8_t exponent[] = {0x01, 0x00, 0x01};
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    int ret = mbedtls_rsa_import_raw(&rsa, modulus, modulus_len, nullptr, 0, nullptr, 0, nullptr, 0, exponent,
                                     sizeof(exponent));
    // mbedtls_rsa_complete derives the fields the import left empty; the signature is then read as
    // modulus_len bytes.
    if (ret == 0) ret = mbedtls_rsa_complete(&rsa);
    if (ret == 0)
        ret = mbedtls_rsa_pkcs1_verify(&rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md, get_digest_size(digest_type),
                                       digest, sig);
    if (ret != 0) printf("rsa verify failed!!, ret:-0x%04x\n", static_cast<unsigned>(-ret));
    mbedtls_rsa_free(&rsa);
    return ret;
}

namespace {

// rsa_sign_digest with its refusal printed.
bool signed_by_key(int signature_type, int digest_type, const uint8_t* key, uint32_t key_len, const uint8_t* digest,
                   uint8_t* sig, uint32_t* sig_len)
{
    Status made = rsa_sign_digest(signature_type, digest_type, key, key_len, digest, sig, sig_len);
    if (!made) MSG_ERROR("%s", made.reason.c_str());
    return made.ok();
}

}  // namespace

int rsa_sign(int signature_type, const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
             uint8_t* sig, uint32_t sig_capacity, uint32_t* sig_len)
{
    // A type other than the two RSA ones still picks SHA-1 here but is refused by the next check.
    int digest_type = signature_type == SIGNATURE_RSA2048 ? DIGEST_SHA256 : DIGEST_SHA1;
    uint8_t digest[MAX_DIGEST_SIZE];
    // Signing into a local buffer of the longest size means a small `sig_capacity` is never
    // overrun; the copy only happens when the signature fits.
    uint8_t made[kLongestSignature];
    uint32_t made_len = 0;
    bool ok = (signature_type == SIGNATURE_RSA1024 || signature_type == SIGNATURE_RSA2048) &&
              calc_digest(digest_type, data, data_len, digest, nullptr) == 0 &&
              signed_by_key(signature_type, digest_type, key, key_len, digest, made, &made_len) &&
              made_len <= sig_capacity;
    if (!ok) return -1;
    memcpy(sig, made, made_len);
    *sig_len = made_len;
    return 0;
}
