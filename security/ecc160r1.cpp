/*
 * Signs and verifies ECDSA over secp160r1 through OpenSSL's EVP key interface, converting between
 * the devices' fixed byte forms and what OpenSSL takes. make_key imports an uncompressed point,
 * and a scalar when one is given, as an EVP key. private_key derives that point from the scalar
 * before importing the pair. Signing and verifying translate between raw r||s and DER with
 * ecdsa_der_to_raw and ecdsa_raw_to_der.
 */
#include "security/ecc160r1.h"

#include <cstdio>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "security/openssl_util.h"

namespace {

// How many fresh signatures ecc160r1_sign tries before giving up on getting one whose r and s fit
// 20 bytes.
const int k_attempts = 64;
// Bytes per coordinate and per signature half; an uncompressed point is 1 + 2 * 20 = 41 bytes.
const int k_coordinate_size = 20;

ossl_ptr<EC_GROUP> curve() { return ossl_ptr<EC_GROUP>(EC_GROUP_new_by_curve_name(NID_secp160r1)); }

// Builds an EVP key on secp160r1 from the encoded public point and, for a key pair, the
// private scalar.
ossl_ptr<EVP_PKEY> make_key(const std::vector<uint8_t>& point, const BIGNUM* scalar)
{
    ossl_ptr<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_secp160r1, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
        (scalar != nullptr && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1))
        return nullptr;
    ossl_ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // With a scalar the key is imported as a pair usable for signing; without one only the public
    // key is imported, which is all verification needs.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    return ossl_ptr<EVP_PKEY>(key);
}

// The key pair of a 21-byte scalar in 1 .. order-1; null for any other scalar.
ossl_ptr<EVP_PKEY> private_key(const uint8_t* scalar_bytes, uint32_t len)
{
    ossl_ptr<EC_GROUP> group = curve();
    if (!group || scalar_bytes == nullptr || len != ECC160R1_PRIVATE_SIZE) return nullptr;
    // The 21 bytes are read big-endian; the range check rejects 0 and any value at or above the
    // order, which 21 bytes can exceed because the order is only 161 bits long.
    ossl_ptr<BIGNUM> scalar(BN_bin2bn(scalar_bytes, static_cast<int>(len), nullptr));
    if (!scalar || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return nullptr;
    ossl_ptr<EC_POINT> pub(EC_POINT_new(group.get()));
    std::vector<uint8_t> point(1 + 2 * k_coordinate_size);
    // The public point is computed as scalar times the generator so the imported pair is
    // consistent; an encoding of any length other than 41 bytes counts as failure.
    if (!pub || EC_POINT_mul(group.get(), pub.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(),
                           nullptr) != point.size())
        return nullptr;
    return make_key(point, scalar.get());
}

}  // namespace

bool ecc160r1_sign(const uint8_t* private_bytes, uint32_t private_len, const uint8_t* hash, uint32_t hash_len,
                   uint8_t* sig)
{
    ossl_ptr<EVP_PKEY> key = private_key(private_bytes, private_len);
    ossl_ptr<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    if (!ctx || hash == nullptr || sig == nullptr || EVP_PKEY_sign_init(ctx.get()) != 1) return false;
    // Each EVP_PKEY_sign call draws a new nonce and so gives a new r and s; a value below the
    // order can still need 21 bytes, and then the next attempt is tried.
    for (int attempt = 0; attempt < k_attempts; ++attempt) {
        uint8_t der[128];
        size_t der_len = sizeof(der);
        if (EVP_PKEY_sign(ctx.get(), der, &der_len, hash, hash_len) != 1) {
            printf("==try failed!!\n");
            return false;
        }
        // r and s of 20 bytes each, when both fit: the curve order is one bit longer.
        if (ecdsa_der_to_raw(der, der_len, sig, k_coordinate_size)) return true;
    }
    return false;
}

bool ecc160r1_verify(const uint8_t* public_key, uint32_t public_len, const uint8_t* hash, uint32_t hash_len,
                     const uint8_t* sig)
{
    if (public_key == nullptr || public_len != ECC160R1_PUBLIC_SIZE || hash == nullptr || sig == nullptr)
        return false;
    // The 40-byte X||Y gets the uncompressed-point prefix byte in front, giving the 41-byte
    // encoding that make_key imports.
    std::vector<uint8_t> point{POINT_CONVERSION_UNCOMPRESSED};
    point.insert(point.end(), public_key, public_key + public_len);
    ossl_ptr<EVP_PKEY> key = make_key(point, nullptr);
    ossl_ptr<EVP_PKEY_CTX> ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    // An empty DER result makes the whole check false rather than reaching EVP_PKEY_verify.
    std::vector<uint8_t> der = ecdsa_raw_to_der(sig, k_coordinate_size);
    return ctx && !der.empty() && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), hash, hash_len) == 1;
}
