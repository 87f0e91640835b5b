/*
 * Signs and verifies SM2 over SM3 through OpenSSL's EVP digest interface, setting a fixed
 * identifier on each key context. Signing reads a PEM private key, gets OpenSSL's DER signature
 * and converts it to the raw r-then-s form. Verifying rebuilds a public key from the encoded point
 * and checks a DER signature; sm2_verify_raw turns a raw signature back into DER first. Both
 * directions go through init_sm2_context, so they always use the same identifier.
 */
#include "security/sm2.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "security/openssl_util.h"

namespace {

// The identifier enters the SM2 digest, so signer and verifier must set the same one; a signature
// made under another identifier does not verify.
const char k_default_id[] = "1234567812345678";

// A signing or verifying context over SM3 with the default identifier. The returned
// key context stays owned by the caller (the digest context only borrows it).
bool init_sm2_context(EVP_MD_CTX* md_ctx, EVP_PKEY* key, bool sign, ossl_ptr<EVP_PKEY_CTX>& key_ctx)
{
    key_ctx.reset(EVP_PKEY_CTX_new(key, nullptr));
    if (!key_ctx || EVP_PKEY_CTX_set1_id(key_ctx.get(), k_default_id, strlen(k_default_id)) <= 0) return false;
    // Attaching the key context before the Init call makes OpenSSL use it, identifier included,
    // instead of creating its own. This is why key_ctx must stay alive as long as md_ctx is used.
    EVP_MD_CTX_set_pkey_ctx(md_ctx, key_ctx.get());
    if (sign) return EVP_DigestSignInit(md_ctx, nullptr, EVP_sm3(), nullptr, key) == 1;
    return EVP_DigestVerifyInit(md_ctx, nullptr, EVP_sm3(), nullptr, key) == 1;
}

ossl_ptr<EVP_PKEY> sm2_public_key(const uint8_t* point, uint32_t len)
{
    ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    // The group name and the public point are the only parameters; a point of the wrong length or
    // not on the curve makes EVP_PKEY_fromdata fail, and the function returns null.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point), len),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    return ossl_ptr<EVP_PKEY>(key);
}

}  // namespace

int sm2_sign(const uint8_t* data, uint32_t len, uint8_t* raw_sig, uint32_t* raw_len, const uint8_t* pem,
             uint32_t pem_len, uint8_t* der_sig, uint32_t* der_len)
{
    if (data == nullptr || raw_sig == nullptr || raw_len == nullptr || der_sig == nullptr || der_len == nullptr)
        return -1;
    ossl_ptr<EVP_PKEY> key = read_pem_private_key(pem, pem_len);
    if (!key) {
        printf("PEM_read_bio_PrivateKey failed\n");
        return -1;
    }
    if (!EVP_PKEY_is_a(key.get(), "SM2")) {
        printf("the private key is not on the SM2 curve\n");
        return -1;
    }
    ossl_ptr<EVP_MD_CTX> md_ctx(EVP_MD_CTX_new());
    ossl_ptr<EVP_PKEY_CTX> key_ctx;
    uint8_t der[512];
    size_t der_size = sizeof(der);
    if (!md_ctx || !init_sm2_context(md_ctx.get(), key.get(), true, key_ctx) ||
        EVP_DigestSignUpdate(md_ctx.get(), data, len) != 1 ||
        EVP_DigestSignFinal(md_ctx.get(), der, &der_size) != 1)
        return kSm2Failed;
    // A DER signature longer than 72 bytes is rejected before it is split into r and s of 32 bytes
    // each.
    if (der_size > SM2_DER_SIGNATURE_MAX || !ecdsa_der_to_raw(der, der_size, raw_sig, SM2_RAW_SIGNATURE_SIZE / 2)) return -1;
    memcpy(der_sig, der, der_size);
    *der_len = static_cast<uint32_t>(der_size);
    *raw_len = SM2_RAW_SIGNATURE_SIZE;
    return 0;
}

int sm2_verify(const uint8_t* data, uint32_t len, const uint8_t* der_sig, uint32_t der_len, const uint8_t* pub_point,
               uint32_t pub_len)
{
    if (data == nullptr || der_sig == nullptr || pub_point == nullptr) return -1;
    ossl_ptr<EVP_PKEY> key = sm2_public_key(pub_point, pub_len);
    ossl_ptr<EVP_MD_CTX> md_ctx(EVP_MD_CTX_new());
    ossl_ptr<EVP_PKEY_CTX> key_ctx;
    if (!key || !md_ctx) return -1;
    if (!init_sm2_context(md_ctx.get(), key.get(), false, key_ctx) ||
        EVP_DigestVerifyUpdate(md_ctx.get(), data, len) != 1 ||
        EVP_DigestVerifyFinal(md_ctx.get(), der_sig, der_len) != 1)
        return kSm2Failed;
    return 0;
}

int sm2_verify_raw(const uint8_t* data, uint32_t len, const uint8_t* raw_sig, uint32_t raw_len,
                   const uint8_t* pub_point, uint32_t pub_len)
{
    // The raw form must be exactly 64 bytes, which are read as two 32-byte halves to build the DER
    // form.
    if (raw_sig == nullptr || raw_len != SM2_RAW_SIGNATURE_SIZE) return -1;
    std::vector<uint8_t> der = ecdsa_raw_to_der(raw_sig, SM2_RAW_SIGNATURE_SIZE / 2);
    if (der.empty()) return -1;
    return sm2_verify(data, len, der.data(), static_cast<uint32_t>(der.size()), pub_point, pub_len);
}
