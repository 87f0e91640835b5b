/*
 * Builds encrypted OTP images from key packages and checks how init_otp decrypts them and lays out
 * a list of named entries after the package. make_image produces the encrypted input, OtpState
 * owns the parsed otp_t and frees it when it goes out of scope, and item fills the entry records
 * passed to add_public_key. The list read through OtpState::list starts with a magic word and its
 * own total length, followed by entries made of an 8-byte name, a 4-byte type and the data. Each
 * image must pass init_otp before add, remove, save or offset queries are used on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "security/key_package.h"
#include "security/kp_crypt.h"
#include "security/otp_image.h"
#include "tables_fixture.h"

using namespace tables_test;

namespace {

// An encrypted OTP image: a key package with the given keys, then `tail` bytes.
std::vector<uint8_t> make_image(const std::vector<std::pair<int, uint32_t>>& keys, const std::vector<uint8_t>& tail = {})
{
    kp_t* kp = init_kp(nullptr, 0, false);
    for (const auto& k : keys) {
        // Every byte of a key equals its type number, so key contents in the image are
        // predictable.
        std::vector<uint8_t> bytes(k.second, static_cast<uint8_t>(k.first));
        EXPECT_EQ(add_key_in_kp(kp, k.first, bytes.data(), k.second, 0), 0);
    }
    // Only the first de_size bytes of the package data are plaintext; any tail is appended after
    // them and is encrypted together with the package.
    std::vector<uint8_t> plain(kp->data, kp->data + kp->de_size);
    free_kp(kp);
    plain.insert(plain.end(), tail.begin(), tail.end());
    // The output gets 16 spare bytes for padding; kp_crypt reports the length it wrote, and the
    // vector is trimmed to that.
    std::vector<uint8_t> enc(plain.size() + 16);
    uint32_t len = 0;
    EXPECT_EQ(kp_crypt(1, plain.data(), static_cast<uint32_t>(plain.size()), enc.data(), static_cast<uint32_t>(enc.size()), &len), 0);
    enc.resize(len);
    return enc;
}

// Inherits otp_t so the test can pass it straight to the OTP functions, while the destructor calls
// free_otp on every exit path, including a failed ASSERT.
struct OtpState : otp_t {
    ~OtpState() { free_otp(this); }
    // The 32-bit little-endian word at byte 12 of the decrypted data is the offset where the entry
    // list begins.
    const uint8_t* list() const { return data.data() + le32(data.data() + 12); }
};

// The record is zeroed first, so a name shorter than OTP_NAME_LEN is NUL-padded and a longer one
// is cut to OTP_NAME_LEN bytes. The record points into bytes, which must outlive it.
otp_item_t item(const char* name, int type, const std::vector<uint8_t>& bytes)
{
    otp_item_t it;
    memset(&it, 0, sizeof(it));
    memcpy(it.name, name, std::min<size_t>(strlen(name), OTP_NAME_LEN));
    it.type = type;
    it.data = bytes.data();
    it.len = static_cast<uint32_t>(bytes.size());
    return it;
}

TEST(OtpImage, InitAddsThePointerToTheRsaKey)
{
    std::vector<uint8_t> enc = make_image({{KP_KEY_RSA, 128}});
    OtpState otp;
    ASSERT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), 0);
    // With one 128-byte RSA key the list holds only the def_otp entry: 8 header bytes, a 12-byte
    // entry head and 4 data bytes give the 24 in the length field, and its value 0x50 is the RSA
    // offset 80.
    EXPECT_EQ(otp.de_size, 232);
    EXPECT_EQ(get_rsa_key_offset(&otp), 80);
    const uint8_t* list = otp.list();
    std::vector<uint8_t> expect = {0x4F, 0xC0, 0xE2, 0xFD, 24, 0, 0, 0, 'd', 'e', 'f', '_', 'o', 't', 'p', 0,
                                   20, 0, 0, 0, 0x50, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(list, list + 24), expect);
}

TEST(OtpImage, AddReplaceRemoveAndTypeLengths)
{
    std::vector<uint8_t> enc = make_image({{KP_KEY_ECC160R1, 40}, {KP_KEY_RSA, 128}});
    OtpState otp;
    ASSERT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), 0);
    // Putting the 40-byte ECC key before the RSA key moves the RSA offset from 80 to 136.
    EXPECT_EQ(get_rsa_key_offset(&otp), 64 + 32 + 40);
    uint32_t start = le32(otp.data.data() + 12);
    std::vector<uint8_t> hash1(32, 0xA1);
    std::vector<uint8_t> hash2(32, 0xB2);
    otp_item_t h1 = item("hash", 4, hash1);
    ASSERT_EQ(add_public_key(&otp, &h1), 0);
    // Adding a 32-byte type 4 entry grows the list from 24 to 68: 12 bytes of entry head plus 32
    // bytes of data.
    EXPECT_EQ(le32(otp.list() + 4), 68u);
    otp_item_t h2 = item("hash", 4, hash2);
    ASSERT_EQ(add_public_key(&otp, &h2), 0);
    // A second entry with the same name replaces the first, so the length stays 68 and the data is
    // the newer hash.
    EXPECT_EQ(le32(otp.list() + 4), 68u);
    const uint8_t* last = otp.list() + 24;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last)), "hash");
    EXPECT_EQ(std::vector<uint8_t>(last + 12, last + 44), hash2);
    EXPECT_EQ(otp.de_size, static_cast<int>(start + 68));

    // Each case gives a type, the bytes supplied and the bytes stored. Type 1 keeps 20 bytes, so
    // 30 given are cut to 20. Type 4 keeps 32, so 3 given are zero-padded to 32. Types 7, 12 and
    // 99 store no data.
    struct Case {
        int type;
        size_t given;
        uint32_t stored;
    } cases[] = {{1, 20, 20}, {2, 16, 16}, {3, 28, 28}, {5, 48, 48}, {6, 64, 64}, {10, 128, 128},
                 {11, 256, 256}, {12, 50, 0}, {20, 4, 4}, {7, 10, 0}, {99, 10, 0}, {1, 30, 20}, {4, 3, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        uint32_t before = le32(otp.list() + 4);
        std::vector<uint8_t> bytes(c.given, 0x5A);
        otp_item_t it = item("entry", c.type, bytes);
        ASSERT_EQ(add_public_key(&otp, &it), 0);
        uint32_t after = le32(otp.list() + 4);
        EXPECT_EQ(after, before + 12 + c.stored);
        // The new entry is the last in the list, so it starts 12 + stored bytes before the list's
        // end.
        const uint8_t* e = otp.list() + after - 12 - c.stored;
        EXPECT_EQ(le32(e + 8), static_cast<uint32_t>(c.type));
        std::vector<uint8_t> data(e + 12, e + 12 + c.stored);
        std::vector<uint8_t> expect(c.stored, 0);
        // The expected data is the supplied 0x5A bytes, cut or zero-filled to the stored size.
        std::fill(expect.begin(), expect.begin() + std::min<size_t>(c.given, c.stored), 0x5A);
        EXPECT_EQ(data, expect);
        // Removing by name brings the list back to 68 bytes before the next case.
        ASSERT_EQ(remove_public_key(&otp, "entry"), 0);
        EXPECT_EQ(le32(otp.list() + 4), 68u);
    }
    // A long name is kept to its first 8 characters, and "def_otp" always points at the RSA key.
    std::vector<uint8_t> junk(4, 0xEE);
    otp_item_t named = item("eightchars", 20, junk);
    ASSERT_EQ(add_public_key(&otp, &named), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(otp.list() + 68), 8), "eightcha");
    otp_item_t def = item("def_otp", 20, junk);
    ASSERT_EQ(add_public_key(&otp, &def), 0);
    // The added def_otp entry ends up last in the list, and its 4 data bytes read 136, the RSA
    // offset, not the 0xEE bytes supplied.
    const uint8_t* tail = otp.list() + le32(otp.list() + 4) - 16;
    EXPECT_EQ(le32(tail + 12), 136u);
}

TEST(OtpImage, NoRsaKeyNoPointer)
{
    std::vector<uint8_t> enc = make_image({{KP_KEY_ECC160R1, 40}});
    OtpState otp;
    ASSERT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), 0);
    // Without an RSA key no list is written, so the word at the list offset is not the magic and
    // removal fails.
    EXPECT_EQ(get_rsa_key_offset(&otp), -1);
    EXPECT_NE(le32(otp.list()), OTP_LIST_MAGIC);
    EXPECT_EQ(remove_public_key(&otp, "x"), -1);
}

class OtpImageFiles : public TablesTest {};

TEST_F(OtpImageFiles, SavedImageDecryptsWithOpenssl)
{
    std::vector<uint8_t> enc = make_image({{KP_KEY_RSA, 128}});
    OtpState otp;
    ASSERT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), 0);
    ASSERT_EQ(save_otp(&otp), 0);
    // save_otp encrypts the 232 data bytes into 240, the next multiple of 16, with zero padding,
    // as the openssl AES-256-ECB decryption below confirms.
    EXPECT_EQ(otp.en_size, 240);
    write("otp.bin", std::vector<uint8_t>(otp.enc.begin(), otp.enc.begin() + otp.en_size));
    std::vector<uint8_t> hex;
    ASSERT_TRUE(read_setting("kp-file.key", hex));
    // The first 64 hex characters of the setting give the 32-byte AES-256 key.
    ASSERT_EQ(openssl("enc -d -aes-256-ecb -nopad -K " + std::string(hex.begin(), hex.begin() + 64) +
                      " -in otp.bin -out otp.dec"),
              0);
    std::vector<uint8_t> plain = read("otp.dec");
    std::vector<uint8_t> expect(otp.data.begin(), otp.data.begin() + 232);
    expect.resize(240, 0);
    EXPECT_EQ(plain, expect);

    OtpState again;
    ASSERT_EQ(init_otp(&again, otp.enc.data(), otp.en_size), 0);
    EXPECT_EQ(le32(again.list() + 4), 24u);  // def_otp replaced, not doubled
}

TEST(OtpImage, DamagedImagesAreRefused)
{
    // Each tail is appended after the key package to pose as a list. The first declares 0xFF
    // bytes, more than the image holds. The second is 30 bytes long, but its type 4 entry needs 32
    // data bytes and only 10 follow.
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;
    } cases[] = {
        {"list longer than the image", {0x4F, 0xC0, 0xE2, 0xFD, 0xFF, 0, 0, 0}},
        {"entry cut short", {0x4F, 0xC0, 0xE2, 0xFD, 30, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                             1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> enc = make_image({{KP_KEY_RSA, 128}}, c.tail);
        OtpState otp;
        EXPECT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), -1);
    }
    // Bytes that are not an encrypted key package, a null otp and null data are each refused with
    // -1.
    std::vector<uint8_t> not_kp(64, 0x11);
    OtpState otp;
    EXPECT_EQ(init_otp(&otp, not_kp.data(), 64), -1);
    EXPECT_EQ(init_otp(nullptr, not_kp.data(), 64), -1);
    EXPECT_EQ(init_otp(&otp, nullptr, 64), -1);
}

TEST(OtpImage, AnEntryThatDoesNotFitLeavesTheImage)
{
    std::vector<uint8_t> enc = make_image({{KP_KEY_RSA, 128}});
    OtpState otp;
    ASSERT_EQ(init_otp(&otp, enc.data(), static_cast<int>(enc.size())), 0);
    std::vector<uint8_t> key(256, 7);
    int added = 0;
    // Each 256-byte type 11 entry takes 268 list bytes. Adding stops at the first refusal, which
    // must leave the data and the size unchanged. The bounds show the image holds more than 30
    // such entries but fewer than 100.
    for (int i = 0; i < 100; i++) {
        std::string name = "k" + std::to_string(i);
        otp_item_t it = item(name.c_str(), 11, key);
        std::vector<uint8_t> before(otp.data.begin(), otp.data.end());
        int before_size = otp.de_size;
        if (add_public_key(&otp, &it) != 0) {
            EXPECT_EQ(otp.data, before);
            EXPECT_EQ(otp.de_size, before_size);
            break;
        }
        added++;
    }
    EXPECT_GT(added, 30);
    EXPECT_LT(added, 100);
    EXPECT_LE(static_cast<size_t>(otp.de_size), otp.data.size());
}

}  // namespace
