/*
 * Wraps the OpenSSL calls the key code needs: PEM keys read from memory, the curve and raw halves
 * of EC keys, and ECDSA signatures moved between DER and a fixed-width r-then-s form. Every object
 * is held in an ossl_ptr, so each early return frees it. The EC helpers share one path: the curve
 * name read from the key becomes an EC_GROUP, which sets the width of the padded scalar and
 * decodes the public point.
 */
#include "security/openssl_util.h"

#include <climits>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

namespace {

// Declines to supply a pass phrase instead of prompting on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

ossl_ptr<BIO> memory_bio(const uint8_t* pem, size_t len)
{
    // BIO_new_mem_buf takes an int length, so a longer text is refused rather than cut short; the
    // read-only BIO reads the caller's bytes in place, which outlive it here.
    if (pem == nullptr || len > INT_MAX) return nullptr;
    return ossl_ptr<BIO>(BIO_new_mem_buf(pem, static_cast<int>(len)));
}

}  // namespace

ossl_ptr<EVP_PKEY> read_pem_private_key(const uint8_t* pem, size_t len)
{
    ossl_ptr<BIO> bio = memory_bio(pem, len);
    if (!bio) return nullptr;
    // With no_passphrase as the callback, an encrypted key yields null instead of a prompt.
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

std::string ec_curve_name(const EVP_PKEY* key)
{
    char name[80];
    // A key whose group name cannot be read yields the empty name, which ec_key_group treats as no
    // curve.
    if (!is_ec_key(key) ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), nullptr) != 1)
        return "";
    return name;
}

namespace {

ossl_ptr<EC_GROUP> ec_key_group(const EVP_PKEY* key)
{
    const std::string name = ec_curve_name(key);
    if (name.empty()) return nullptr;
    int nid = OBJ_sn2nid(name.c_str());
    // A name that is no short name may still be a long name or an OID in text.
    if (nid == NID_undef) nid = OBJ_txt2nid(name.c_str());
    if (nid == NID_undef) return nullptr;
    return ossl_ptr<EC_GROUP>(EC_GROUP_new_by_curve_name(nid));
}

}  // namespace

bool ec_private_scalar(const EVP_PKEY* key, std::vector<uint8_t>& out)
{
    out.clear();
    ossl_ptr<EC_GROUP> group = ec_key_group(key);
    BIGNUM* scalar = nullptr;
    if (!group || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) return false;
    ossl_ptr<BIGNUM> owned(scalar);
    // The width is taken from the curve order, not from the scalar, so a scalar with leading zero
    // bytes keeps its full length.
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group.get()))));
    // BN_bn2binpad fails when the scalar needs more bytes than the order; the partial bytes are
    // wiped before returning.
    if (BN_bn2binpad(scalar, bytes.data(), static_cast<int>(bytes.size())) < 0) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return false;
    }
    out.swap(bytes);
    return true;
}

bool ec_public_point(const EVP_PKEY* key, std::vector<uint8_t>& out)
{
    out.clear();
    ossl_ptr<EC_GROUP> group = ec_key_group(key);
    // Room for the public point of any curve OpenSSL knows.
    uint8_t encoded[2048];
    size_t len = 0;
    if (!group || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded), &len) != 1)
        return false;
    // The key may carry its point compressed; the devices take it uncompressed.
    ossl_ptr<EC_POINT> point(EC_POINT_new(group.get()));
    if (!point || EC_POINT_oct2point(group.get(), point.get(), encoded, len, nullptr) != 1) return false;
    // Re-encodes into the same buffer; for example a 160-bit curve gives 1 + 20 + 20 = 41 bytes. A
    // result of 0 means the encoding failed.
    len = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof(encoded),
                             nullptr);
    if (len < 1) return false;
    out.assign(encoded, encoded + len);
    return true;
}

bool ecdsa_der_to_raw(const uint8_t* der, size_t der_len, uint8_t* raw, int half)
{
    const unsigned char* p = der;
    ossl_ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
    // BN_bn2binpad returns -1 when r or s needs more than `half` bytes; with half 32 the raw form
    // is 64 bytes, s starting at byte 32.
    return sig && BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, half) == half &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + half, half) == half;
}

std::vector<uint8_t> ecdsa_raw_to_der(const uint8_t* raw, int half)
{
    ossl_ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw, half, nullptr);
    BIGNUM* s = BN_bin2bn(raw + half, half, nullptr);
    // On success ECDSA_SIG_set0 takes r and s over and the ECDSA_SIG frees them; on failure they
    // are freed here, BN_free ignoring a null.
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    unsigned char* der = nullptr;
    // i2d_ECDSA_SIG allocates the DER bytes, so they are copied out and freed with OPENSSL_free.
    int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0) return {};
    std::vector<uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}
