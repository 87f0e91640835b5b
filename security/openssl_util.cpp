#include "security/openssl_util.h"

#include <climits>

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

namespace {

// Declines to supply a pass phrase instead of prompting on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

ossl_ptr<BIO> memory_bio(const uint8_t* pem, size_t len)
{
    if (pem == nullptr || len > INT_MAX) return nullptr;
    return ossl_ptr<BIO>(BIO_new_mem_buf(pem, static_cast<int>(len)));
}

}  // namespace

ossl_ptr<EVP_PKEY> read_pem_private_key(const uint8_t* pem, size_t len)
{
    ossl_ptr<BIO> bio = memory_bio(pem, len);
    if (!bio) return nullptr;
    return ossl_ptr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
}

ossl_ptr<EVP_PKEY> read_pem_public_key(const uint8_t* pem, size_t len)
{
    ossl_ptr<BIO> bio = memory_bio(pem, len);
    if (!bio) return nullptr;
    return ossl_ptr<EVP_PKEY>(PEM_read_bio_PUBKEY(bio.get(), nullptr, no_passphrase, nullptr));
}

bool is_ec_key(const EVP_PKEY* key)
{
    return key != nullptr && (EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2"));
}

ossl_ptr<EC_GROUP> ec_key_group(const EVP_PKEY* key)
{
    char name[80];
    if (!is_ec_key(key) ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), nullptr) != 1)
        return nullptr;
    int nid = OBJ_sn2nid(name);
    if (nid == NID_undef) nid = OBJ_txt2nid(name);
    if (nid == NID_undef) return nullptr;
    return ossl_ptr<EC_GROUP>(EC_GROUP_new_by_curve_name(nid));
}
