/*
 * Tests the signing-key list of ImagePackage. A new package holds the built-in def_otp key from
 * the settings, and addKey, updateKey and findKey match names cut to KEY_NAME_LEN characters.
 * pkey_partition_of shows the bytes of the key list, and getKeyBlock shows the built-in pair it
 * also carries.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/image_package.h"
#include "package_fixture.h"

namespace {

sign_key_t make_key(const char* name, int digest, int signature, uint8_t fill, uint32_t public_len)
{
    sign_key_t key;
    // Zeroing the whole struct first leaves unused name, key and padding bytes at zero, so the
    // memcmp of whole keys below is meaningful.
    std::memset(&key, 0, sizeof key);
    // Longer names are cut, as the package itself cuts them.
    std::memcpy(key.name, name, std::min(std::strlen(name), KEY_NAME_LEN));
    key.digest_type = digest;
    key.signature_type = signature;
    std::memset(key.public_key, fill, public_len);
    key.public_key_len = public_len;
    // Ten bytes of the fill value stand for the private key here.
    std::memset(key.private_key, fill, 10);
    key.private_key_len = 10;
    return key;
}

}  // namespace

class KeyListTest : public PackageTest {};

TEST_F(KeyListTest, NewPackageHoldsTheBuiltInKeyFromTheSettings)
{
    ImagePackage package;
    sign_key_t* found = nullptr;
    ASSERT_TRUE(package.findKey("def_otp", &found));
    const sign_key_t& key = *found;
    EXPECT_STREQ(key.name, "def_otp");
    EXPECT_EQ(key.digest_type, 1);
    EXPECT_EQ(key.signature_type, 1);
    ASSERT_EQ(key.public_key_len, 128u);
    ASSERT_GT(key.private_key_len, 1u);
    // The private key is stored as PEM text followed by a NUL, which the next step leaves out when
    // writing the file.
    EXPECT_EQ(key.private_key[key.private_key_len - 1], '\0');

    // The two settings are one RSA1024 key pair: openssl finds the modulus in the PEM.
    write("priv.pem", Bytes(key.private_key, key.private_key + key.private_key_len - 1));
    std::string modulus = run("openssl rsa -in priv.pem -noout -modulus");
    std::string hex;
    // Uppercase digits, as openssl prints the modulus.
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < key.public_key_len; ++i) {
        hex += digits[key.public_key[i] >> 4];
        hex += digits[key.public_key[i] & 15];
    }
    EXPECT_EQ(modulus, "Modulus=" + hex + "\n");

    const key_block_t& block = package.getKeyBlock();
    EXPECT_EQ(block.def_pub_key.size, 128u);
    EXPECT_EQ(std::memcmp(block.def_pub_key.data, key.public_key, 128), 0);
    EXPECT_EQ(block.def_priv_key.size, key.private_key_len);
    EXPECT_EQ(block.key_sn.size, 0u);
    // With only the built-in key, the key-list partition is EMPTY_PKEY_LIST.
    EXPECT_EQ(pkey_partition_of(package), EMPTY_PKEY_LIST) << "a key besides the built-in one";
}

TEST_F(KeyListTest, ABrokenSettingIsReported)
{
    std::string bad = write("bad_pub.hex", std::string("12345"));
    // The setting points to a file of only 5 hex digits, not the 256 an RSA1024 modulus needs.
    setenv("FWTOOL_DEF_OTP_PUB_HEX_FILE", bad.c_str(), 1);
    std::string out = console([] {
        ImagePackage package;
        sign_key_t* key = nullptr;
        ASSERT_TRUE(package.findKey("def_otp", &key));
        EXPECT_EQ(key->public_key_len, 0u);
        EXPECT_EQ(package.getKeyBlock().def_pub_key.size, 0u);
    });
    // The variable is cleared so later packages read the default setting again.
    unsetenv("FWTOOL_DEF_OTP_PUB_HEX_FILE");
    EXPECT_NE(out.find("Setting def_otp_pub.hex must hold the 256 hexadecimal digits of an RSA1024 modulus."),
              std::string::npos)
        << out;
}

TEST_F(KeyListTest, AddUpdateAndFind)
{
    ImagePackage package;
    sign_key_t* found = nullptr;
    ASSERT_TRUE(package.findKey("def_otp", &found));
    const sign_key_t builtin = *found;

    package.addKey(make_key("def_otp", 4, 2, 0x11, 256));
    ASSERT_TRUE(package.findKey("def_otp", &found));
    // Adding a key whose name already exists changes nothing: the built-in key is byte for byte as
    // before.
    EXPECT_EQ(std::memcmp(found, &builtin, sizeof builtin), 0);
    EXPECT_EQ(pkey_partition_of(package), EMPTY_PKEY_LIST);

    package.addKey(make_key("longname", 4, 2, 0x22, 256));
    package.addKey(make_key("longnameX", 1, 1, 0x33, 128));  // same first 8 characters
    // One key besides the built-in one: an 8-byte list head and one 12-byte entry head
    // with the first key's 256 bytes.
    Bytes listed = pkey_partition_of(package);
    // 8 + 12 + 256 = 276 bytes, so longnameX was dropped as a duplicate of longname.
    ASSERT_EQ(listed.size(), 8u + 12 + 256);
    EXPECT_EQ(std::string(listed.begin() + 8, listed.begin() + 16), "longname");
    // Offset 20 (8 of list head plus 12 of entry head) is the first byte of the public key, the
    // fill 0x22 of the first key.
    EXPECT_EQ(listed[20], 0x22);

    ASSERT_TRUE(package.findKey("longnameYZ", &found));  // cut to 8 like add and update
    EXPECT_STREQ(found->name, "longname");
    EXPECT_EQ(found->public_key[0], 0x22);

    // An update replaces every field of the keys of that name...
    package.updateKey(make_key("def_otp", 4, 2, 0x44, 256));
    ASSERT_TRUE(package.findKey("def_otp", &found));
    EXPECT_EQ(found->digest_type, 4);
    EXPECT_EQ(found->signature_type, 2);
    EXPECT_EQ(found->public_key_len, 256u);
    EXPECT_EQ(found->private_key[0], 0x44);
    // ...but a record without a public key keeps the one that is there.
    package.updateKey(make_key("def_otp", 1, 1, 0x55, 0));
    // The pointer from the earlier findKey sees the change, so updateKey changes the stored entry
    // in place.
    EXPECT_EQ(found->private_key[0], 0x55);
    EXPECT_EQ(found->public_key_len, 256u);
    EXPECT_EQ(found->public_key[0], 0x44);

    package.updateKey(make_key("stranger", 1, 1, 0x66, 128));
    // Updating a name that is not in the list adds nothing.
    EXPECT_EQ(pkey_partition_of(package).size(), 8u + 12 + 256);

    std::string out = console([&] { EXPECT_FALSE(package.findKey("stranger", &found)); });
    // A failed findKey sets the out pointer to null and prints the name it looked for.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(out, "Can't find key:stranger\n");
}
