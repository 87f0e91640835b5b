// Test keys made by the openssl program: a shared set made once per test program (each
// key on first use, removed at exit), and fresh key pairs of a signing scheme.
#pragma once

#include <string>

#include "unit/support/scratch.h"

// Paths to PEM files unless said otherwise.
class TestKeys {
public:
    std::string rsa1024() const { return make("rsa1024.pem"); }  // PKCS#8
    std::string rsa1024_pub() const { return make("rsa1024_pub.pem"); }
    std::string rsa2048() const { return make("rsa2048.pem"); }  // PKCS#1 ("traditional")
    std::string rsa2048_pub() const { return make("rsa2048_pub.pem"); }
    std::string rsa2048_der() const { return make("rsa2048.der"); }  // the same key in DER
    std::string rsa3072() const { return make("rsa3072.pem"); }
    std::string rsa3072_pub() const { return make("rsa3072_pub.pem"); }
    std::string ec160() const { return make("ec160.pem"); }
    std::string ec160_pub() const { return make("ec160_pub.pem"); }
    std::string ec160_pub_compressed() const { return make("ec160_pub_c.pem"); }
    std::string p256() const { return make("p256.pem"); }
    std::string p256_pub() const { return make("p256_pub.pem"); }
    std::string sm2() const { return make("sm2.pem"); }
    std::string sm2_pub() const { return make("sm2_pub.pem"); }

private:
    std::string make(const std::string& name) const;
    TempDir dir_;
};
const TestKeys& test_keys();

// A PEM file's text with a terminating NUL counted, as key records hold it.
Bytes pem_with_nul(const std::string& path);

namespace openssl_peer {

// Key files of one scheme: "<name>_priv.pem" and "<name>_pub.pem" (for AES_128_CCM
// "<name>.hex", 32 hexadecimal characters, and no public key).
struct KeyFiles {
    std::string scheme;
    std::string priv;
    std::string pub;
};

// A fresh key of `scheme` (RSA1024, RSA2048, ECC160r1, SM2, AES_128_CCM) in `dir`.
bool make_key(const TempDir& dir, const std::string& scheme, const std::string& name, KeyFiles* out);

}  // namespace openssl_peer
