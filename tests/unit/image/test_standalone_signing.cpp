// What the sig and sigx commands share: the encryption key file, the numbers of their
// options, the key files and the output file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>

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
    write_text(dir.file("huge.hex"), "000102030405060708090a0b0c0d0e0f" + std::string(8192, '\n'));
    struct Case {
        const char* type;
        std::string file;
        bool ok;
        int type_id;
        int len;
        std::string reason;  // the line the command prints
    } cases[] = {
        {"", "", true, 0, 0, ""},
        {"AES_128_ECB", dir.file("k16.hex"), true, ENCRYPTION_AES_128_ECB, 16, ""},
        {"SM4_CBC", dir.file("k128.hex"), true, ENCRYPTION_SM4_CBC, 128, ""},
        // Never a header that names a cipher over a plain body.
        {"AES_128_CBC", "", false, 0, 0, "Please input the encrypt_key_file for encrypt_type AES_128_CBC."},
        {"", dir.file("k16.hex"), false, 0, 0, "Please input the encrypt_type for encrypt_key_file " +
                                                    dir.file("k16.hex") + "."},
        {"AES_999", dir.file("k16.hex"), false, 0, 0, "Encrypt type[AES_999] is not support."},
        {"AES_128_CBC", dir.file("missing.hex"), false, 0, 0,
         "EncryptKeyFile:" + dir.file("missing.hex") + " is not existed."},
        {"AES_128_CBC", dir.file("newline.hex"), true, ENCRYPTION_AES_128_CBC, 16, ""},
        {"AES_128_CBC", dir.file("text.hex"), false, 0, 0, "EncryptKeyFile:" + dir.file("text.hex") + " "},
        {"AES_128_CBC", dir.file("empty.hex"), false, 0, 0, "EncryptKeyFile:" + dir.file("empty.hex") + " "},
        {"AES_128_CBC", dir.file("long.hex"), false, 0, 0, "EncryptKeyFile:" + dir.file("long.hex") + " "},
        {"AES_128_CBC", dir.path(), false, 0, 0, "EncryptKeyFile:" + dir.path() + " can't be read."},
        {"AES_128_CBC", dir.file("huge.hex"), false, 0, 0,
         "Key file " + dir.file("huge.hex") + " is too large, a key file holds at most 8192 bytes."},
    };
    for (const Case& c : cases) {
        KeyFileSet files;
        encryption_key_t key;
        key.len = 99;
        Status read = read_encryption_key(files, c.type, c.file, &key);
        EXPECT_EQ(read.ok(), c.ok) << c.type << " " << c.file;
        EXPECT_EQ(read.reason.substr(0, c.reason.size()), c.reason) << c.type << " " << c.file;
        if (c.ok) {
            EXPECT_EQ(key.type, c.type_id) << c.file;
            EXPECT_EQ(key.len, c.len) << c.file;
        }
    }
    KeyFileSet files;
    encryption_key_t key;
    ASSERT_TRUE(read_encryption_key(files, "AES_128_ECB", dir.file("k16.hex"), &key).ok());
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
    for (const Case& c : cases) {
        Status takes = check_input_takes_encryption(c.input, *c.enc, "in.bin");
        EXPECT_EQ(takes.ok(), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(takes.reason,
                      "in.bin is encrypted already, please sign it again without encrypt_type and encrypt_key.");
        }
    }
}

TEST_F(StandaloneSigning, NumberOptions)
{
    struct Case {
        const char* text;
        uint64_t max;
        bool ok;
        uint64_t value;
        const char* reason;
    } cases[] = {
        {"", 0xFFFF, true, 0, ""},
        {"2", 0xFFFF, true, 2, ""},
        {"0x1000", 0xFFFF, true, 0x1000, ""},
        {"65535", 0xFFFF, true, 65535, ""},
        {"65536", 0xFFFF, false, 0, "-hv 65536 is larger than 65535."},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX, ""},
        {"0x10000000000000000", UINT64_MAX, false, 0, "-hv 0x10000000000000000 is not a number."},
        {"abc", 0xFFFF, false, 0, "-hv abc is not a number."},
        {"-1", 0xFFFF, false, 0, "-hv -1 is not a number."},
        {"12k", UINT32_MAX, false, 0, "-hv 12k is not a number."},
    };
    for (const Case& c : cases) {
        uint64_t value = 7;
        Status parsed = parse_number_option(c.text, "-hv", c.max, &value);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text;
        EXPECT_EQ(parsed.reason, c.reason) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(StandaloneSigning, KeyFiles)
{
    KeyFiles rsa;
    ASSERT_TRUE(make_key(dir, "RSA1024", "r", &rsa));
    KeyFileSet files;
    key_material_t key;
    // Nothing named is nothing loaded.
    EXPECT_TRUE(load_key_files(files, "", rsa.priv, rsa.pub, &key));
    EXPECT_TRUE(load_key_files(files, "RSA1024", "", "", &key));
    EXPECT_EQ(key.private_key.size() + key.public_key.size(), 0u);
    EXPECT_TRUE(load_key_files(files, "RSA1024", rsa.priv, rsa.pub, &key));
    EXPECT_EQ(key.public_key.size(), 128u);
    EXPECT_EQ(key.private_key.size(), read_file(rsa.priv).size() + 1);
    // A named file that is no key of the scheme is refused.
    key_material_t bad;
    EXPECT_FALSE(load_key_files(files, "RSA2048", rsa.priv, "", &bad));
    EXPECT_FALSE(load_key_files(files, "RSA1024", dir.file("missing.pem"), "", &bad));
    EXPECT_FALSE(load_key_files(files, "RSA1024", "", dir.file("missing.pem"), &bad));
    EXPECT_FALSE(load_key_files(files, "FOO", rsa.priv, "", &bad));
}

TEST_F(StandaloneSigning, OutputFileAppearsWholeOrNotAtAll)
{
    const Bytes data = {1, 2, 3};
    EXPECT_TRUE(write_signed_file(dir.file("out.bin"), data.data(), data.size()).ok());
    EXPECT_EQ(read_file(dir.file("out.bin")), data);
    const std::pair<std::string, std::string> refused[] = {
        {"", "Please input the out file."},
        {dir.file("no/such/dir/out.bin"), "Can't write " + dir.file("no/such/dir/out.bin") + "."},
        {dir.path(), "Can't write " + dir.path() + "."},
    };
    for (const auto& r : refused) {
        Status written = write_signed_file(r.first, data.data(), data.size());
        EXPECT_FALSE(written.ok()) << r.first;
        EXPECT_EQ(written.reason, r.second);
    }
    struct stat st;
    EXPECT_EQ(stat(dir.file("no").c_str(), &st), -1);
}

}  // namespace
