// What the sig and sigx commands share: the encryption key file, the numbers of their
// options, the key files and the output file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "image/standalone_signing.h"
#include "security/crypto_types.h"
#include "unit/support/bytes.h"
#include "unit/support/openssl_peer.h"

using namespace openssl_peer;

namespace {

class StandaloneSigning : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(StandaloneSigning, EncryptionKeyFile)
{
    write_text(dir.file("k16.hex"), "000102030405060708090a0B0c0d0e0f");
    write_text(dir.file("newline.hex"), "000102030405060708090a0b0c0d0e0f\n");
    write_text(dir.file("text.hex"), "this is no key");
    write_text(dir.file("empty.hex"), "");
    write_text(dir.file("k128.hex"), std::string(256, 'a'));
    write_text(dir.file("long.hex"), std::string(258, 'a'));
    struct Case {
        const char* type;
        std::string file;
        bool ok;
        int type_id;
        int len;
    } cases[] = {
        {"", "", true, 0, 0},
        {"AES_128_ECB", dir.file("k16.hex"), true, ENCRYPTION_AES_128_ECB, 16},
        {"SM4_CBC", dir.file("k128.hex"), true, ENCRYPTION_SM4_CBC, 128},
        // Never a header that names a cipher over a plain body.
        {"AES_128_CBC", "", false, 0, 0},
        {"", dir.file("k16.hex"), false, 0, 0},
        {"AES_999", dir.file("k16.hex"), false, 0, 0},
        {"AES_128_CBC", dir.file("missing.hex"), false, 0, 0},
        {"AES_128_CBC", dir.file("newline.hex"), true, ENCRYPTION_AES_128_CBC, 16},
        {"AES_128_CBC", dir.file("text.hex"), false, 0, 0},
        {"AES_128_CBC", dir.file("empty.hex"), false, 0, 0},
        {"AES_128_CBC", dir.file("long.hex"), false, 0, 0},
        {"AES_128_CBC", dir.path(), false, 0, 0},
    };
    for (const Case& c : cases) {
        encryption_key_t key;
        key.len = 99;
        EXPECT_EQ(read_encryption_key(c.type, c.file, &key), c.ok) << c.type << " " << c.file;
        if (c.ok) {
            EXPECT_EQ(key.type, c.type_id) << c.file;
            EXPECT_EQ(key.len, c.len) << c.file;
        }
    }
    encryption_key_t key;
    ASSERT_TRUE(read_encryption_key("AES_128_ECB", dir.file("k16.hex"), &key));
    for (int i = 0; i < 16; i++) EXPECT_EQ(key.key[i], i);
}

TEST_F(StandaloneSigning, EncryptionOfAnImageEncryptedBefore)
{
    Bytes image = random_bytes(256, 5);
    Bytes header = concat(bytes_of("\x01\x02\x03\x04MVRO"), Bytes(56, 0));
    Bytes signed_plain = concat(header, image);
    Bytes signed_encrypted = signed_plain;
    signed_encrypted[32] = 3;  // signed and encrypted
    encryption_key_t none;
    encryption_key_t aes;
    aes.type = ENCRYPTION_AES_128_ECB;
    aes.len = 16;
    struct Case {
        const char* what;
        Bytes input;
        const encryption_key_t* enc;
        bool ok;
    } cases[] = {
        {"new image", image, &aes, true},
        {"signed plain body", signed_plain, &aes, true},
        {"encrypted body signed again as it is", signed_encrypted, &none, true},
        {"encrypted body", signed_encrypted, &aes, false},
        {"magic without a whole header", slice(signed_encrypted, 0, 40), &aes, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_input_takes_encryption(c.input, *c.enc, "in.bin"), c.ok) << c.what;
}

TEST_F(StandaloneSigning, NumberOptions)
{
    struct Case {
        const char* text;
        uint64_t max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"", 0xFFFF, true, 0},
        {"2", 0xFFFF, true, 2},
        {"0x1000", 0xFFFF, true, 0x1000},
        {"65535", 0xFFFF, true, 65535},
        {"65536", 0xFFFF, false, 0},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
        {"0x10000000000000000", UINT64_MAX, false, 0},
        {"abc", 0xFFFF, false, 0},
        {"-1", 0xFFFF, false, 0},
        {"12k", UINT32_MAX, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 7;
        EXPECT_EQ(parse_number_option(c.text, "-hv", c.max, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(StandaloneSigning, KeyFiles)
{
    KeyFiles rsa;
    ASSERT_TRUE(make_key(dir, "RSA1024", "r", &rsa));
    key_buffers_t key;
    // Nothing named is nothing loaded.
    EXPECT_TRUE(load_key_files("", rsa.priv, rsa.pub, &key));
    EXPECT_TRUE(load_key_files("RSA1024", "", "", &key));
    EXPECT_EQ(key.priv_len + key.pub_len, 0u);
    EXPECT_TRUE(load_key_files("RSA1024", rsa.priv, rsa.pub, &key));
    EXPECT_EQ(key.pub_len, 128u);
    EXPECT_EQ(key.priv_len, read_file(rsa.priv).size() + 1);
    // A named file that is no key of the scheme is refused.
    key_buffers_t bad;
    EXPECT_FALSE(load_key_files("RSA2048", rsa.priv, "", &bad));
    EXPECT_FALSE(load_key_files("RSA1024", dir.file("missing.pem"), "", &bad));
    EXPECT_FALSE(load_key_files("RSA1024", "", dir.file("missing.pem"), &bad));
    EXPECT_FALSE(load_key_files("FOO", rsa.priv, "", &bad));
}

TEST_F(StandaloneSigning, OutputFileAppearsWholeOrNotAtAll)
{
    const Bytes data = {1, 2, 3};
    EXPECT_TRUE(write_signed_file(dir.file("out.bin"), data.data(), data.size()));
    EXPECT_EQ(read_file(dir.file("out.bin")), data);
    EXPECT_FALSE(write_signed_file("", data.data(), data.size()));
    EXPECT_FALSE(write_signed_file(dir.file("no/such/dir/out.bin"), data.data(), data.size()));
    EXPECT_FALSE(write_signed_file(dir.path(), data.data(), data.size()));
    struct stat st;
    EXPECT_EQ(stat(dir.file("no").c_str(), &st), -1);
}

}  // namespace
