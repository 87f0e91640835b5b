// Owning pointers for OpenSSL objects, so that every path frees what it made, and the
// PEM readers the key code shares (they never prompt for a pass phrase).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

struct OpenSslFree {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

template <class T>
using ossl_ptr = std::unique_ptr<T, OpenSslFree>;

// Null when the text holds no key of that kind (or is encrypted).
ossl_ptr<EVP_PKEY> read_pem_private_key(const uint8_t* pem, size_t len);
ossl_ptr<EVP_PKEY> read_pem_public_key(const uint8_t* pem, size_t len);

// True for a key on an elliptic curve, SM2 keys included.
bool is_ec_key(const EVP_PKEY* key);
// The name OpenSSL gives an EC key's curve ("secp160r1", "SM2"); empty when the key
// is no EC key.
std::string ec_curve_name(const EVP_PKEY* key);
// The raw forms of an EC key: the private scalar at the full byte length of the curve
// order (21 bytes for secp160r1), and the public point uncompressed, 0x04 then X then Y.
// False, and `out` empty, when the key has no such half.
bool ec_private_scalar(const EVP_PKEY* key, std::vector<uint8_t>& out);
bool ec_public_point(const EVP_PKEY* key, std::vector<uint8_t>& out);

// An ECDSA-style signature (ECC160r1, SM2) between its DER form and the raw form the
// devices use: r then s, each `half` bytes big-endian. False when r or s does not fit.
bool ecdsa_der_to_raw(const uint8_t* der, size_t der_len, uint8_t* raw, int half);
// Empty when the bytes make no signature.
std::vector<uint8_t> ecdsa_raw_to_der(const uint8_t* raw, int half);
