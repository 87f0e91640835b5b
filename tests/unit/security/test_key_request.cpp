// The signing-key loader: each scheme's halves in the forms the signers take, checked
// against what the openssl program reads from the same files.
#include <gtest/gtest.h>

#include <string>

#include "security/key_request.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

namespace {

Bytes without_first_byte(const Bytes& b)
{
    return b.empty() ? b : Bytes(b.begin() + 1, b.end());
}

// The bytes of `b` behind as many zero bytes as make it `len` long.
Bytes padded(const Bytes& b, size_t len)
{
    Bytes out(len > b.size() ? len - b.size() : 0, 0);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

class KeyRequest : public ScratchTest {};

TEST_F(KeyRequest, EachSchemeGivesTheFormsTheSignersTake)
{
    const TestKeys& keys = test_keys();
    const struct {
        std::string scheme, priv, pub;
        Bytes private_key, public_key;
    } cases[] = {
        // The EC scalar at the full byte length of the curve order: 21 bytes for secp160r1.
        {"ECC160r1", keys.ec160(), keys.ec160_pub(), padded(openssl_peer::ec_scalar(keys.ec160()), 21),
         without_first_byte(openssl_peer::ec_point(keys.ec160_pub()))},
        {"ECC256", keys.p256(), keys.p256_pub(), padded(openssl_peer::ec_scalar(keys.p256()), 32),
         without_first_byte(openssl_peer::ec_point(keys.p256_pub()))},
        {"SM2", keys.sm2(), keys.sm2_pub(), read_file(keys.sm2()), openssl_peer::ec_point(keys.sm2_pub())},
        {"RSA2048", keys.rsa2048(), keys.rsa2048_pub(), pem_with_nul(keys.rsa2048()),
         openssl_peer::rsa_modulus(keys.rsa2048_pub())},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.public_key.empty()) << c.scheme;
        KeyFileSet files;
        key_material_t key;
        // The public half from the private key, and from its own file.
        ASSERT_TRUE(load_key({c.scheme, c.priv, "", true}, files, &key).ok()) << c.scheme;
        EXPECT_EQ(key.private_key, c.private_key) << c.scheme;
        EXPECT_EQ(key.public_key, c.public_key) << c.scheme;
        ASSERT_TRUE(load_key({c.scheme, "", c.pub, false}, files, &key).ok()) << c.scheme;
        EXPECT_TRUE(key.private_key.empty());
        EXPECT_EQ(key.public_key, c.public_key) << c.scheme;
    }
    // A compressed point comes out uncompressed.
    KeyFileSet files;
    key_material_t key;
    ASSERT_TRUE(load_key({"ECC160r1", "", keys.ec160_pub_compressed(), false}, files, &key).ok());
    EXPECT_EQ(key.public_key, without_first_byte(openssl_peer::ec_point(keys.ec160_pub())));
}

TEST_F(KeyRequest, KeysOfAnotherKindAreRefused)
{
    const TestKeys& keys = test_keys();
    const std::string garbage = write("garbage.pem", random_bytes(4000, 3));
    const std::string empty = write("empty.pem", "");
    const struct {
        std::string scheme, priv, pub, reason;
    } cases[] = {
        {"ECC160r1", keys.p256(), "", keys.p256() + " holds no ECC160r1 private key in PEM."},
        {"ECC160r1", keys.rsa2048(), "", keys.rsa2048() + " holds no ECC160r1 private key in PEM."},
        {"ECC256", keys.ec160_pub(), "", keys.ec160_pub() + " holds no ECC256 private key in PEM."},
        {"ECC256", garbage, "", garbage + " holds no ECC256 private key in PEM."},
        {"ECC256", empty, "", empty + " holds no ECC256 private key in PEM."},
        {"ECC256", path("missing.pem"), "", "File:" + path("missing.pem") + " is not existed."},
        {"SM2", keys.p256(), "", keys.p256() + " holds no SM2 private key in PEM."},
        {"ECC160r1", "", keys.p256_pub(), keys.p256_pub() + " holds no ECC160r1 public key in PEM."},
        {"SM2", "", keys.ec160(), keys.ec160() + " holds no SM2 public key in PEM."},
    };
    for (const auto& c : cases) {
        KeyFileSet files;
        key_material_t key;
        Status loaded = load_key({c.scheme, c.priv, c.pub, c.pub.empty()}, files, &key);
        EXPECT_FALSE(loaded.ok()) << c.priv << c.pub;
        EXPECT_EQ(loaded.reason, c.reason);
    }
}
