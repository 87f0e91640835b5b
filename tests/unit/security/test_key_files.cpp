/*
 * Checks the key-file helpers against the openssl command line. It covers the RSA modulus appended
 * to a vector, written raw or as N and E text, and the uncompressed EC point without its 04
 * prefix, given as hex, into a buffer or into a file. Unusable files must fail, print something
 * and leave no output file, and messages are checked as printed, ANSI colour codes included. The
 * writers' optional size argument refuses a key whose byte length differs from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/console.h"
#include "security/key_files.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"
#include "unit/support/test_keys.h"

namespace {

std::string upper(std::string s)
{
    // openssl prints hex in upper case, so results are upper-cased before comparing.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return s;
}

std::string trim(std::string s)
{
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// The modulus as "openssl rsa -pubin -modulus" prints it (upper-case hex).
std::string openssl_modulus(const std::string& pub)
{
    std::string out;
    EXPECT_EQ(run_command("openssl rsa -pubin -in " + pub + " -modulus -noout", &out), 0);
    // openssl prints "Modulus=" and the hex with a line end; the part after '=' is kept, with
    // trailing white space removed.
    return trim(out.substr(out.find('=') + 1));
}

std::string pem_text(const std::string& path)
{
    Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

class KeyFiles : public ScratchTest {};

TEST_F(KeyFiles, RsaModulusAgreesWithOpenssl)
{
    const TestKeys& keys = test_keys();
    // Pairs of a public key and its modulus size in bytes: 128 for RSA-1024, 256 for RSA-2048.
    for (auto [pub, size] : {std::pair<std::string, size_t>{keys.rsa1024_pub(), 128}, {keys.rsa2048_pub(), 256}}) {
        std::string expected = openssl_modulus(pub);
        // The vector starts with one byte so the check can show the modulus is appended, giving
        // size + 1 bytes.
        Bytes modulus = {0xAA};
        ASSERT_TRUE(RSAGenerateBNPubKey(pub, modulus));
        ASSERT_EQ(modulus.size(), size + 1);
        EXPECT_EQ(modulus[0], 0xAA) << "appends";
        EXPECT_EQ(upper(hex_of(Bytes(modulus.begin() + 1, modulus.end()))), expected);

        ASSERT_TRUE(RSAWriteBNPubKeyBin(pub, path("n.bin")));
        EXPECT_EQ(upper(hex_of(read("n.bin"))), expected);

        testing::internal::CaptureStdout();
        ASSERT_TRUE(RSAGenerateBNPubKeyFile(pub, path("n.txt")));
        std::string dump = testing::internal::GetCapturedStdout();
        // The text file holds the modulus and the exponent 010001, each line ending in CR LF.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read("n.txt").data()), read("n.txt").size()),
                  "N = " + expected + "\r\nE = 010001\r\n");
        // The stdout dump prints each modulus byte as "0x.., ", with a newline before every 16th
        // byte and one at the end.
        std::string expected_dump;
        for (size_t i = 0; i < size; ++i) {
            if (i % 16 == 0) expected_dump += "\n";
            expected_dump += "0x" + hex_of(Bytes{modulus[i + 1]}) + ", ";
        }
        EXPECT_EQ(dump, expected_dump + "\n");
        // Only the two output files exist, and the second key's files replace the first's.
        EXPECT_EQ(listing(), (std::vector<std::string>{"n.bin", "n.txt"}));
    }
}

TEST_F(KeyFiles, EcPointAgreesWithOpenssl)
{
    const TestKeys& keys = test_keys();
    // Points always come out uncompressed, without their leading 04.
    for (const std::string& pub : {keys.ec160_pub(), keys.ec160_pub_compressed(), keys.p256_pub(), keys.sm2_pub()}) {
        // Compressed or not, a 160-bit curve gives a 41-byte point (04 and two 20-byte
        // coordinates), and P-256 or SM2 a 65-byte one.
        const Bytes point = openssl_peer::ec_point(pub);
        ASSERT_EQ(point.size(), pub == keys.p256_pub() || pub == keys.sm2_pub() ? 65u : 41u) << pub;
        // The helpers return the point without its leading 04 byte.
        const Bytes expected_point(point.begin() + 1, point.end());
        std::string hex;
        ASSERT_TRUE(ECPublicKeyToHex(pem_text(pub), hex));
        EXPECT_EQ(hex, upper(hex_of(expected_point)));
        uint8_t buf[128];
        uint32_t len = 0;
        ASSERT_TRUE(LoadECPublicKey(pub, buf, sizeof(buf), &len));
        EXPECT_EQ(Bytes(buf, buf + len), expected_point);
        ASSERT_TRUE(ECPublicKeyToBinFile(pub, path("point.bin")));
        EXPECT_EQ(read("point.bin"), expected_point);
    }
    std::string hex;
    // An RSA key, or text that is no PEM, is refused.
    EXPECT_FALSE(ECPublicKeyToHex(pem_text(keys.rsa2048_pub()), hex));
    EXPECT_FALSE(ECPublicKeyToHex("junk", hex));
}

TEST_F(KeyFiles, BadKeyFilesFailWithoutOutput)
{
    const TestKeys& keys = test_keys();
    std::string pem;
    run_command("cat " + keys.ec160_pub(), &pem);
    std::string rsa_pem;
    run_command("cat " + keys.rsa2048_pub(), &rsa_pem);
    const std::string empty = write("empty.pem", "");
    const std::string truncated_ec = write("truncated_ec.pem", pem.substr(0, pem.size() / 2));
    const std::string truncated_rsa = write("truncated_rsa.pem", rsa_pem.substr(0, rsa_pem.size() - 40));
    // One MiB of random bytes.
    const std::string garbage = write("garbage.pem", random_bytes(1 << 20, 3));
    const std::string missing = path("missing.pem");
    const std::vector<std::string> inputs = {"empty.pem", "garbage.pem", "truncated_ec.pem", "truncated_rsa.pem"};

    // To the RSA helpers, an EC key and a private key are as unusable as broken files.
    for (const std::string& bad : {empty, truncated_rsa, garbage, missing, keys.ec160_pub(), keys.p256_pub(), keys.rsa2048()}) {
        testing::internal::CaptureStdout();
        Bytes modulus;
        EXPECT_FALSE(RSAGenerateBNPubKey(bad, modulus)) << bad;
        EXPECT_TRUE(modulus.empty());
        EXPECT_FALSE(RSAWriteBNPubKeyBin(bad, path("out.bin"))) << bad;
        EXPECT_FALSE(RSAGenerateBNPubKeyFile(bad, path("out.txt"))) << bad;
        EXPECT_NE(testing::internal::GetCapturedStdout(), "");
        // The directory still holds only the four inputs, so no failing call left out.bin or
        // out.txt behind.
        EXPECT_EQ(listing(), inputs) << bad;
    }
    for (const std::string& bad : {empty, truncated_ec, garbage, missing, keys.rsa2048_pub(), keys.ec160()}) {
        uint8_t buf[64];
        uint32_t len = 99;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(LoadECPublicKey(bad, buf, sizeof(buf), &len)) << bad;
        // A failed load sets len to 0 from its start value of 99.
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(ECPublicKeyToBinFile(bad, path("out.bin"))) << bad;
        EXPECT_NE(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(listing(), inputs) << bad;
    }
    // A point longer than the room given is refused, not cut.
    uint8_t small[39];
    // A 160-bit point is 40 bytes, one more than the 39 bytes of room, and the message gives both
    // sizes.
    uint32_t len = 99;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadECPublicKey(keys.ec160_pub(), small, sizeof(small), &len));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("holds a point of 40 bytes, more than the 39 bytes of room"),
              std::string::npos);
    EXPECT_EQ(len, 0u);
    // A null buffer or a null length pointer is refused.
    EXPECT_FALSE(LoadECPublicKey(keys.ec160_pub(), nullptr, 64, &len));
    EXPECT_FALSE(LoadECPublicKey(keys.ec160_pub(), small, 64, nullptr));
}

TEST_F(KeyFiles, MissingFileMessages)
{
    testing::internal::CaptureStdout();
    uint8_t buf[64];
    uint32_t len = 0;
    LoadECPublicKey(path("none.pem"), buf, sizeof(buf), &len);
    Bytes modulus;
    RSAGenerateBNPubKey(path("none.pem"), modulus);
    std::string out = testing::internal::GetCapturedStdout();
    // The EC loader and the RSA reader print different texts, with the line end inside or outside
    // the colour codes; both are checked verbatim.
    EXPECT_NE(out.find("\033[40;31mCound not find " + path("none.pem") + " file!\n\033[0m\r\n"), std::string::npos);
    EXPECT_NE(out.find("\033[40;31mCould not find " + path("none.pem") + " file!\033[0m\r\n"), std::string::npos);
}

TEST_F(KeyFiles, ParseFailureTracedAtLogLevel)
{
    // Valid PEM armour around three decoded bytes, so only the key parse fails.
    write("bad.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // Log level 1 makes the failure print an [E] trace naming the function and the mbedtls return
    // code.
    g_log_level = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RSAGenerateBNPubKeyFile(path("bad.pem"), path("out.txt")));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[E][RSAGenerateBNPubKeyFile,"), std::string::npos) << out;
    EXPECT_NE(out.find("] failed\n  ! mbedtls_pk_parse_public_key returned -0x"), std::string::npos) << out;
    // A failed parse leaves no output file.
    EXPECT_FALSE(exists("out.txt"));
}

TEST_F(KeyFiles, WritersRefuseAKeyOfAnotherSize)
{
    const TestKeys& keys = test_keys();
    testing::internal::CaptureStdout();
    // The third argument is the key size the caller needs, in bytes. A 1024-bit key asked for as
    // 256 or a 2048-bit key asked for as 128 is refused, and no file is written.
    EXPECT_FALSE(RSAWriteBNPubKeyBin(keys.rsa1024_pub(), path("a.bin"), 256));
    EXPECT_FALSE(RSAGenerateBNPubKeyFile(keys.rsa2048_pub(), path("a.txt"), 128));
    EXPECT_FALSE(ECPublicKeyToBinFile(keys.ec160_pub(), path("a.bin"), 64));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("holds a key of 128 bytes, the key type needs 256 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("holds a key of 40 bytes, the key type needs 64 bytes"), std::string::npos) << out;
    EXPECT_TRUE(listing().empty());

    testing::internal::CaptureStdout();
    // With matching sizes of 128, 256 and 40, all three files are written.
    EXPECT_TRUE(RSAWriteBNPubKeyBin(keys.rsa1024_pub(), path("a.bin"), 128));
    EXPECT_TRUE(RSAGenerateBNPubKeyFile(keys.rsa2048_pub(), path("a.txt"), 256));
    EXPECT_TRUE(ECPublicKeyToBinFile(keys.ec160_pub(), path("b.bin"), 40));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.bin", "a.txt", "b.bin"}));
}
