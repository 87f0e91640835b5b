// Signing keys read from files into the package's key list, and the AES-CCM values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/image_package.h"
#include "image/signing_keys.h"
#include "package_fixture.h"
#include "security/crypto_types.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"

using namespace openssl_peer;

namespace {

// The RSA modulus as the openssl program prints it.
Bytes openssl_modulus(const std::string& pub_pem)
{
    std::string text = capture("openssl rsa -pubin -in " + pub_pem + " -noout -modulus");
    size_t eq = text.find('=');
    Bytes out;
    for (size_t i = eq + 1; i + 1 < text.size() && isxdigit(static_cast<unsigned char>(text[i])); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The uncompressed point at the end of the DER public key openssl writes.
Bytes openssl_point(const TempDir& dir, const std::string& pub_pem, size_t len)
{
    std::string der = dir.file("point.der");
    EXPECT_TRUE(succeeds("openssl pkey -pubin -in " + pub_pem + " -outform DER -out " + der));
    Bytes b = read_file(der);
    return b.size() < len ? Bytes() : Bytes(b.end() - static_cast<long>(len), b.end());
}

class SigningKeys : public ::testing::Test {
protected:
    TempDir dir;
    key_material_t key;
    bool load(const std::string& scheme, const std::string& priv_path, const std::string& pub_path)
    {
        KeyFileSet files;
        return loadKeyFiles({scheme, priv_path, pub_path, false}, files, &key);
    }
};

TEST_F(SigningKeys, LoadsEveryScheme)
{
    KeyFiles rsa1, rsa2, ecc, sm2, ccm;
    ASSERT_TRUE(make_key(dir, "RSA1024", "r1", &rsa1));
    ASSERT_TRUE(make_key(dir, "RSA2048", "r2", &rsa2));
    ASSERT_TRUE(make_key(dir, "ECC160r1", "e", &ecc));
    ASSERT_TRUE(make_key(dir, "SM2", "s", &sm2));
    ASSERT_TRUE(make_key(dir, "AES_128_CCM", "c", &ccm));

    ASSERT_TRUE(load("RSA1024", rsa1.priv, rsa1.pub));
    Bytes text = read_file(rsa1.priv);
    ASSERT_EQ(key.private_key.size(), text.size() + 1);
    EXPECT_EQ(memcmp(key.private_key.data(), text.data(), text.size()), 0);
    EXPECT_EQ(key.private_key[text.size()], 0);
    EXPECT_EQ(key.public_key, openssl_modulus(rsa1.pub));

    ASSERT_TRUE(load("RSA2048", rsa2.priv, rsa2.pub));
    EXPECT_EQ(key.public_key.size(), 256u);
    EXPECT_EQ(key.public_key, openssl_modulus(rsa2.pub));

    ASSERT_TRUE(load("ECC160r1", ecc.priv, ecc.pub));
    EXPECT_EQ(key.private_key.size(), 21u);
    Bytes point = openssl_point(dir, ecc.pub, 41);
    EXPECT_EQ(key.public_key, Bytes(point.begin() + 1, point.end()));

    ASSERT_TRUE(load("SM2", sm2.priv, sm2.pub));
    EXPECT_EQ(key.private_key.size(), read_file(sm2.priv).size());
    EXPECT_EQ(key.public_key, openssl_point(dir, sm2.pub, 65));

    ASSERT_TRUE(load("AES_128_CCM", ccm.priv, ""));
    Bytes hex = read_file(ccm.priv);
    ASSERT_EQ(key.private_key.size(), 16u);
    char first[3] = {static_cast<char>(hex[0]), static_cast<char>(hex[1]), 0};
    EXPECT_EQ(key.private_key[0], std::stoi(first, nullptr, 16));
    EXPECT_EQ(key.public_key.size(), 0u);
}

TEST_F(SigningKeys, RefusesBadKeyFiles)
{
    KeyFiles rsa1, ecc, sm2;
    ASSERT_TRUE(make_key(dir, "RSA1024", "r1", &rsa1));
    ASSERT_TRUE(make_key(dir, "ECC160r1", "e", &ecc));
    ASSERT_TRUE(make_key(dir, "SM2", "s", &sm2));
    std::string garbage = dir.file("garbage.pem");
    write_text(garbage, "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
    std::string huge = dir.file("huge.pem");
    write_file(huge, Bytes(KEY_PRIVATE_SIZE, 'A'));
    std::string huger = dir.file("huger.pem");  // beyond the bound of any key file
    write_file(huger, Bytes(2 * KEY_PRIVATE_SIZE, 'A'));
    std::string ccm33 = dir.file("ccm33.hex");
    write_text(ccm33, "00112233445566778899aabbccddeeff\n");
    std::string ccm_bad = dir.file("ccm_bad.hex");
    write_text(ccm_bad, "00112233445566778899aabbccddeefg");

    const std::string most = std::to_string(KEY_PRIVATE_SIZE - 1);
    const std::string missing = dir.file("missing.pem");
    struct Case {
        const char* scheme;
        std::string priv;
        std::string pub;
        std::string line;  // printed once; empty: nothing printed
    } cases[] = {
        {"RSA2048", rsa1.priv, "", rsa1.priv + " holds no RSA2048 private key in PEM."},  // key of the wrong size
        {"RSA1024", rsa1.priv, missing, "File:" + missing + " is not existed."},
        {"RSA1024", missing, "", "File:" + missing + " is not existed."},
        {"RSA1024", garbage, "", garbage + " holds no RSA1024 private key in PEM."},
        {"RSA1024", huge, "", "Key file " + huge + " is too large, a key file holds at most " + most + " bytes."},
        {"RSA1024", huger, "", "Key file " + huger + " is too large, a key file holds at most " + most + " bytes."},
        {"RSA1024", dir.path(), "", "Key file " + dir.path() + " is not a regular file."},  // a directory
        {"RSA1024", ecc.priv, "", ecc.priv + " holds no RSA1024 private key in PEM."},     // key of the wrong kind
        {"ECC160r1", sm2.priv, "", sm2.priv + " holds no ECC160r1 private key in PEM."},
        {"ECC160r1", ecc.priv, sm2.pub, sm2.pub + " holds no ECC160r1 public key in PEM."},
        {"SM2", ecc.priv, "", ecc.priv + " holds no SM2 private key in PEM."},
        {"SM2", sm2.priv, rsa1.pub, rsa1.pub + " holds no SM2 public key in PEM."},
        {"AES_128_CCM", ccm33, "", "AES_128_CCM key len[33] is wrong"},
        {"AES_128_CCM", ccm_bad, "", ccm_bad + " is not a key in hexadecimal text."},
        {"NONE", rsa1.priv, "", "Signature scheme[NONE] is not support."},
        {"RSA4096", rsa1.priv, "", "Signature scheme[RSA4096] is not support."},
        {"", rsa1.priv, "", ""},
    };
    for (const Case& c : cases) {
        std::string out = console([&] {
            EXPECT_FALSE(load(c.scheme, c.priv, c.pub)) << c.scheme << " " << c.priv << " " << c.pub;
        });
        if (c.line.empty()) {
            EXPECT_EQ(out, "") << c.scheme;
            continue;
        }
        const size_t at = out.find(c.line + "\n");
        EXPECT_NE(at, std::string::npos) << c.line << "\n" << out;
        EXPECT_EQ(out.find(c.line, at + 1), std::string::npos) << "printed twice: " << out;
    }
}

// Under def_otp any key takes the built-in key's place for the run, with a line saying
// so (a device trusts under def_otp the key its otp partition names); the built-in key
// itself signs without it.
TEST_F(SigningKeys, UnderDefOtpAnyKeyTakesTheBuiltInKeysPlace)
{
    const std::string built_in = std::string(getenv("FWTOOL_SETTINGS_DIR")) + "/def_otp_priv.pem";
    const std::string built_in_pub = dir.file("def_otp_pub.pem");
    ASSERT_TRUE(succeeds("openssl pkey -in " + built_in + " -pubout -out " + built_in_pub));
    ImagePackage package;
    sign_key_t record;
    std::string out = console([&] {
        ASSERT_EQ(GenSignatrueKey(package, {"", {built_in, "", "SHA256", "RSA1024"}}, &record), 0);
    });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(record.name, "def_otp");
    sign_key_t* key = nullptr;
    ASSERT_TRUE(package.findKey("def_otp", &key));
    EXPECT_EQ(key->digest_type, DIGEST_SHA256);
    EXPECT_EQ(Bytes(key->public_key, key->public_key + key->public_key_len), openssl_modulus(built_in_pub));

    const aes_ccm_param ccm = {{0}, 12, {0}, 0, 16};
    struct Case {
        const char* scheme;
        const char* digest;
        const char* name;  // -kn; empty: def_otp
    } cases[] = {
        {"RSA2048", "SHA256", ""}, {"RSA1024", "SHA1", "def_otp"}, {"ECC160r1", "SHA256", ""},
        {"SM2", "SM3", ""},        {"AES_128_CCM", "SHA256", ""},
    };
    for (const Case& c : cases) {
        KeyFiles own;
        ASSERT_TRUE(make_key(dir, c.scheme, std::string("own_") + c.scheme, &own));
        out = console([&] {
            ASSERT_EQ(GenSignatrueKey(package, {c.name, {own.priv, "", c.digest, c.scheme, &ccm}}, &record), 0);
        });
        EXPECT_EQ(out, own.priv + " takes the place of the built-in development key def_otp for this run; -vf checks "
                                  "def_otp's partitions against the built-in key.\n")
            << c.scheme;
        ASSERT_TRUE(package.findKey("def_otp", &key));
        EXPECT_EQ(key->signature_type, get_signature_type(c.scheme));
        EXPECT_EQ(key->private_key_len, record.private_key_len);
        // The public half is the private key's own, which every signature is checked with
        // (an AES key has none: its signatures are made again to be checked).
        if (record.public_key_len != 0) {
            EXPECT_EQ(Bytes(key->public_key, key->public_key + key->public_key_len),
                      Bytes(record.public_key, record.public_key + record.public_key_len));
        }
        if (std::string(c.scheme) == "RSA2048") {
            EXPECT_EQ(Bytes(key->public_key, key->public_key + key->public_key_len), openssl_modulus(own.pub));
        }
        EXPECT_EQ(key->ccm.iv_len, 12u);
    }
    EXPECT_EQ(pkey_partition_of(package), EMPTY_PKEY_LIST) << "a key besides def_otp";
    // Back to the built-in key: no line.
    out = console([&] { ASSERT_EQ(GenSignatrueKey(package, {"", {built_in, "", "SHA1", "RSA1024"}}, &record), 0); });
    EXPECT_EQ(out, "");
}

// Under a name config.yaml's pkey registers only the pair of that public key signs: the
// pkey partition advertises it and a later verification checks with it.
TEST_F(SigningKeys, UnderARegisteredNameOnlyThePairOfItsKeySigns)
{
    KeyFiles root, other, ecc, ccm_key;
    ASSERT_TRUE(make_key(dir, "RSA2048", "root", &root));
    ASSERT_TRUE(make_key(dir, "RSA2048", "other", &other));
    ASSERT_TRUE(make_key(dir, "ECC160r1", "e", &ecc));
    ASSERT_TRUE(make_key(dir, "AES_128_CCM", "c", &ccm_key));
    ImagePackage package;
    sign_key_t registered = {};
    strcpy(registered.name, "root");
    registered.signature_type = SIGNATURE_RSA2048;
    const Bytes modulus = openssl_modulus(root.pub);
    std::copy(modulus.begin(), modulus.end(), registered.public_key);
    registered.public_key_len = static_cast<uint32_t>(modulus.size());
    package.addKey(registered);

    const aes_ccm_param ccm = {{0}, 12, {0}, 0, 16};
    sign_key_t record;
    struct Case {
        std::string priv;
        const char* scheme;
        const char* digest;
    } refused[] = {{other.priv, "RSA2048", "SHA256"}, {ecc.priv, "ECC160r1", "SHA256"},
                   {ccm_key.priv, "AES_128_CCM", "SHA256"}};
    for (const Case& c : refused) {
        std::string out = console([&] {
            EXPECT_EQ(GenSignatrueKey(package, {"root", {c.priv, "", c.digest, c.scheme, &ccm}}, &record), -1);
        });
        EXPECT_EQ(out, c.priv + " is not the private key of the public key the package registers for key [root]: "
                                "what it signs under [root] would not verify; -kn chooses another key name.\n")
            << c.scheme;
    }
    sign_key_t* key = nullptr;
    ASSERT_TRUE(package.findKey("root", &key));
    EXPECT_EQ(key->private_key_len, 0u) << "a refused key changes nothing";
    std::string out = console([&] {
        ASSERT_EQ(GenSignatrueKey(package, {"root", {root.priv, "", "SHA256", "RSA2048"}}, &record), 0);
    });
    EXPECT_EQ(out, "");
    ASSERT_TRUE(package.findKey("root", &key));
    EXPECT_NE(key->private_key_len, 0u);
    EXPECT_EQ(Bytes(key->public_key, key->public_key + key->public_key_len), modulus);
}

TEST_F(SigningKeys, DefaultKeyAndRefusedRequests)
{
    KeyFiles rsa;
    ASSERT_TRUE(make_key(dir, "RSA2048", "r", &rsa));
    ImagePackage package;
    sign_key_t record;
    std::string out = console([&] {
        ASSERT_EQ(genDefaultSignatureKey(package, {rsa.priv, "", "SHA256", "RSA2048"}, &record), 0);
    });
    EXPECT_EQ(out, rsa.priv + " takes the place of the built-in key def_otp for this run.\n");
    sign_key_t* key = nullptr;
    ASSERT_TRUE(package.findKey("def_otp", &key));
    EXPECT_EQ(key->signature_type, SIGNATURE_RSA2048);
    // Without a public key file the public half is the private key's own.
    EXPECT_EQ(Bytes(key->public_key, key->public_key + key->public_key_len), openssl_modulus(rsa.pub));

    EXPECT_EQ(GenSignatrueKey(package, {"nokey", {rsa.priv, "", "SHA256", "RSA2048"}}, &record), -1);
    EXPECT_EQ(GenSignatrueKey(package, {"", {rsa.priv, "", "SHA-256", "RSA2048"}}, &record), -1);
    EXPECT_EQ(GenSignatrueKey(package, {"", {rsa.priv, "", "SHA256", "RSA4096"}}, &record), -1);
    EXPECT_EQ(GenSignatrueKey(package, {"", {dir.file("none.pem"), "", "SHA256", "RSA2048"}}, &record), -1);
    EXPECT_EQ(GenSignatrueKey(package, {"", {rsa.priv, "", "SHA256", "RSA2048"}}, nullptr), kSignatureKeyNoOutput);
    EXPECT_EQ(genDefaultSignatureKey(package, {rsa.priv, "", "SHA256", "RSA2048"}, nullptr), kSignatureKeyNoOutput);
    EXPECT_EQ(GenSignatrueKey(package, {"", {"", "", "SHA256", "RSA2048"}}, &record), 0);
    EXPECT_EQ(record.private_key_len, 0u);
}

TEST_F(SigningKeys, DerivedPublicKeysOfEcSchemes)
{
    KeyFiles ecc, sm2;
    ASSERT_TRUE(make_key(dir, "ECC160r1", "e", &ecc));
    ASSERT_TRUE(make_key(dir, "SM2", "s", &sm2));
    ImagePackage package;
    sign_key_t record;
    ASSERT_EQ(genDefaultSignatureKey(package, {ecc.priv, "", "SHA256", "ECC160r1"}, &record), 0);
    Bytes point = openssl_point(dir, ecc.pub, 41);
    EXPECT_EQ(Bytes(record.public_key, record.public_key + record.public_key_len), Bytes(point.begin() + 1, point.end()));
    ASSERT_EQ(genDefaultSignatureKey(package, {sm2.priv, "", "SM3", "SM2"}, &record), 0);
    EXPECT_EQ(Bytes(record.public_key, record.public_key + record.public_key_len), openssl_point(dir, sm2.pub, 65));
}

TEST(CcmParam, AcceptsOnlyUsableValues)
{
    struct Case {
        std::string iv, aad, tag;
        int result;
    } cases[] = {
        {"000102030405060708090a0b", "a0a1", "16", 0},
        {"00010203040506", "a0", "4", 0},
        {"00010203040506070809101112", "a0", "0x10", 0},
        {"", "a0", "16", -1},
        {"000102030405060708090a0b", "", "16", -1},
        {"000102030405060708090a0b", "a0", "", -1},
        {std::string(258, '0'), "a0", "16", -1},
        {"000102030405060708090a0b", std::string(258, '0'), "16", -1},
        {"000102030405", "a0", "16", -1},                       // 6-byte nonce
        {"0001020304050607080910111213", "a0", "16", -1},       // 14-byte nonce
        {"000102030405060708090a0g", "a0", "16", -1},
        {"000102030405060708090a0", "a0", "16", -1},
        {"000102030405060708090a0b", "a0x", "16", -1},
        {"000102030405060708090a0b", "a0", "5", -1},
        {"000102030405060708090a0b", "a0", "2", -1},
        {"000102030405060708090a0b", "a0", "18", -1},
        {"000102030405060708090a0b", "a0", "abc", -1},
    };
    for (const Case& c : cases) {
        aes_ccm_param param;
        memset(&param, 0x77, sizeof(param));
        EXPECT_EQ(setCcmParam(c.iv, c.aad, c.tag, &param), c.result) << c.iv << " " << c.aad << " " << c.tag;
        if (c.result == 0) {
            EXPECT_EQ(param.iv_len, c.iv.size() / 2);
            EXPECT_EQ(param.aad_len, c.aad.size() / 2);
            EXPECT_EQ(param.iv[0], 0);
        }
    }
    aes_ccm_param param;
    ASSERT_EQ(setCcmParam("000102030405060708090a0b", "a0a1", "0x0c", &param), 0);
    EXPECT_EQ(param.tag_len, 12u);
    EXPECT_EQ(param.aad[1], 0xA1);
    EXPECT_EQ(setCcmParam("00", "00", "4", nullptr), -1);
}

}  // namespace
