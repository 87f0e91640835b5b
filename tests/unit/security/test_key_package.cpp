/*
 * Tests the key package: init_kp builds an empty or parsed package, add_key_in_kp and rm_key_in_kp
 * edit its entries, save_kp encrypts it, kp_crypt does the block cipher, and GenKP drives all of
 * these from key files. The tests read the package bytes directly. The layout is a 16-byte header
 * (magic, version, le16 key count at 8, digest type byte at 10, le32 total size at 12), one
 * 16-byte index entry per key, a 48-byte digest slot, and then the key bytes. Expected digests and
 * ciphertext are checked against the openssl program.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "security/gen_kp.h"
#include "security/key_package.h"
#include "security/kp_crypt.h"
#include "tables_fixture.h"

using namespace tables_test;

namespace {

// Deleter so that kp_ptr releases packages with free_kp on every exit path, failed ASSERTs
// included.
struct KpFree {
    void operator()(kp_t* kp) const { free_kp(kp); }
};
using kp_ptr = std::unique_ptr<kp_t, KpFree>;

// Copies the decrypted package, which is de_size bytes long.
std::vector<uint8_t> bytes_of(const kp_t* kp)
{
    return std::vector<uint8_t>(kp->data, kp->data + kp->de_size);
}

class KeyPackageTest : public TablesTest {
protected:
    // The digest openssl computes over the package with its digest slot zeroed.
    std::vector<uint8_t> openssl_slot_digest(std::vector<uint8_t> pkg, const std::string& digest)
    {
        // The slot starts after the header and one 16-byte entry per key: with one key, 16 + 16 *
        // 1 = 32.
        uint32_t n = le16(pkg.data() + 8);
        memset(pkg.data() + 16 + 16 * n, 0, 48);
        return openssl_digest(digest, pkg);
    }
};

TEST_F(KeyPackageTest, EmptyPackageIsAHeaderOnly)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    ASSERT_TRUE(kp);
    EXPECT_EQ(kp->de_size, 16);
    // Header of an empty package: magic, version 3, count 0, digest type 1 and total size 16.
    std::vector<uint8_t> expect = {'I', 'n', 'D', 'x', 3, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 0};
    EXPECT_EQ(bytes_of(kp.get()), expect);
}

TEST_F(KeyPackageTest, OneRsaKeyLayoutAndSha1Slot)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> modulus = random_bytes(128, 1);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_RSA, modulus.data(), 128, 1), 0);
    std::vector<uint8_t> pkg = bytes_of(kp.get());
    // 16 header + 16 entry + 48 digest slot + 128 key bytes = 208.
    ASSERT_EQ(pkg.size(), 208u);
    EXPECT_EQ(le16(pkg.data() + 8), 1);
    EXPECT_EQ(le32(pkg.data() + 12), 208u);
    EXPECT_EQ(le16(pkg.data() + 16), 3);
    EXPECT_EQ(le16(pkg.data() + 18), 128);
    // The last argument of add_key_in_kp lands in byte 6 of the index entry.
    EXPECT_EQ(pkg[22], 1);
    // The key starts after the header, the entry and the slot: 16 + 16 + 48 = 80.
    EXPECT_EQ(le32(pkg.data() + 24), 80u);
    EXPECT_TRUE(std::equal(modulus.begin(), modulus.end(), pkg.begin() + 80));
    std::vector<uint8_t> slot(pkg.begin() + 32, pkg.begin() + 80);
    std::vector<uint8_t> sha1 = openssl_slot_digest(pkg, "sha1");
    ASSERT_EQ(sha1.size(), 20u);
    EXPECT_TRUE(std::equal(sha1.begin(), sha1.end(), slot.begin()));
    // SHA-1 fills 20 of the 48 slot bytes, and the rest stay zero.
    EXPECT_TRUE(std::all_of(slot.begin() + 20, slot.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(KeyPackageTest, SecondKeyGoesLastAndSameIdReplaces)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> rsa1024 = random_bytes(128, 1);
    std::vector<uint8_t> ecc = random_bytes(40, 9);
    std::vector<uint8_t> rsa2048 = random_bytes(256, 3);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_RSA, rsa1024.data(), 128, 0), 0);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_ECC160R1, ecc.data(), 40, 0), 0);
    std::vector<uint8_t> pkg = bytes_of(kp.get());
    // With two entries the RSA key starts at 16 + 32 + 48 = 96, the ECC key at 96 + 128 = 224, and
    // the total is 224 + 40 = 264.
    ASSERT_EQ(pkg.size(), 264u);
    EXPECT_EQ(le32(pkg.data() + 24), 96u);
    EXPECT_EQ(le16(pkg.data() + 32), 14);
    EXPECT_EQ(le32(pkg.data() + 40), 224u);
    EXPECT_TRUE(std::equal(ecc.begin(), ecc.end(), pkg.begin() + 224));

    // Removing and then re-adding puts the new RSA entry after the ECC one, so entry order follows
    // insertion, not key type.
    ASSERT_EQ(rm_key_in_kp(kp.get(), KP_KEY_RSA), 0);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_RSA, rsa2048.data(), 256, 0), 0);
    pkg = bytes_of(kp.get());
    ASSERT_EQ(le16(pkg.data() + 8), 2);
    EXPECT_EQ(le16(pkg.data() + 16), 14);  // the ECC key keeps its place
    EXPECT_EQ(le16(pkg.data() + 32), 3);
    EXPECT_EQ(le16(pkg.data() + 34), 256);
    // 16 header + 48 slot, two 16-byte entries, then the ECC and RSA key bytes.
    EXPECT_EQ(pkg.size(), 64u + 32 + 40 + 256);
    EXPECT_TRUE(std::equal(rsa2048.begin(), rsa2048.end(), pkg.begin() + le32(pkg.data() + 40)));
}

TEST_F(KeyPackageTest, DigestSlotFollowsTheHeaderType)
{
    struct Case {
        int type;
        const char* openssl;  // null: slot stays zero
    } cases[] = {{0, "sha1"}, {1, "sha1"}, {2, "md5"}, {3, "sha224"}, {4, "sha256"}, {5, "sha384"},
                 {6, nullptr}, {7, "sha1"}};
    // Writing byte 10 before adding a key makes the digest computed on that add follow the new
    // type. Type 6 leaves the slot zero, and sha384 fills all 48 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kp_ptr kp(init_kp(nullptr, 0, false));
        kp->data[10] = static_cast<uint8_t>(c.type);
        std::vector<uint8_t> key = random_bytes(40, 5);
        ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_ECC160R1, key.data(), 40, 0), 0);
        std::vector<uint8_t> pkg = bytes_of(kp.get());
        std::vector<uint8_t> slot(pkg.begin() + 32, pkg.begin() + 80);
        std::vector<uint8_t> expect(48, 0);
        if (c.openssl != nullptr) {
            std::vector<uint8_t> d = openssl_slot_digest(pkg, c.openssl);
            std::copy(d.begin(), d.end(), expect.begin());
        }
        EXPECT_EQ(slot, expect);
    }
}

TEST_F(KeyPackageTest, RemovingTheLastKeyLeavesTheHeader)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> key = random_bytes(4, 5);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_BMTB_ADDR, key.data(), 4, 0), 0);
    // Removing an absent type still returns 0.
    ASSERT_EQ(rm_key_in_kp(kp.get(), KP_KEY_RSA), 0);  // no such key: unchanged
    // 16 header + 16 entry + 48 slot + 4 key bytes = 84.
    EXPECT_EQ(kp->de_size, 64 + 16 + 4);
    ASSERT_EQ(rm_key_in_kp(kp.get(), KP_KEY_BMTB_ADDR), 0);
    // With no entries left, the slot goes too, leaving the bare 16-byte header.
    EXPECT_EQ(kp->de_size, 16);
    EXPECT_EQ(le16(kp->data + 8), 0);
    EXPECT_EQ(le32(kp->data + 12), 16u);
}

TEST_F(KeyPackageTest, EmptyKeysSurviveEditsOfOtherKeys)
{
    // A key of 0 bytes (a package written by another tool, say) is an entry like any
    // other: editing the package keeps it.
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> modulus = random_bytes(128, 1);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_BMTB_ADDR, nullptr, 0, 0), 0);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_RSA, modulus.data(), 128, 0), 0);
    ASSERT_EQ(le16(kp->data + 8), 2);
    ASSERT_EQ(rm_key_in_kp(kp.get(), KP_KEY_RSA), 0);
    EXPECT_EQ(le16(kp->data + 8), 1);
    EXPECT_EQ(le16(kp->data + 16), KP_KEY_BMTB_ADDR);
    EXPECT_EQ(le16(kp->data + 18), 0);
    kp_index_t index;
    // The empty key is now index 0. get_key_in_kp with a null output and a zero-length key returns
    // 0.
    ASSERT_TRUE(kp_read_index(kp->data, static_cast<size_t>(kp->de_size), 0, &index));
    EXPECT_EQ(get_key_in_kp(kp.get(), &index, nullptr), 0);
}

TEST_F(KeyPackageTest, PackageNeverOutgrowsItsBuffer)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> big = random_bytes(6000, 1);
    // One 6000-byte key fits; a second does not, and the failed add must leave every byte as
    // before. 70000 also exceeds what the le16 size field of an entry can hold.
    ASSERT_EQ(add_key_in_kp(kp.get(), 20, big.data(), 6000, 0), 0);
    std::vector<uint8_t> before = bytes_of(kp.get());
    EXPECT_EQ(add_key_in_kp(kp.get(), 21, big.data(), 6000, 0), -1);
    EXPECT_EQ(bytes_of(kp.get()), before);
    std::vector<uint8_t> huge(70000, 1);
    EXPECT_EQ(add_key_in_kp(kp.get(), 22, huge.data(), 70000, 0), -1);
    // Both editors refuse a null package with -1.
    EXPECT_EQ(add_key_in_kp(nullptr, 3, big.data(), 128, 0), -1);
    EXPECT_EQ(rm_key_in_kp(nullptr, 3), -1);
}

TEST_F(KeyPackageTest, EncryptedRoundTripMatchesOpensslEcb)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> key = random_bytes(40, 2);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_ECC160R1, key.data(), 40, 0), 0);
    ASSERT_EQ(save_kp(kp.get(), false), 0);
    // 16 + 16 + 48 + 40 = 120 package bytes, padded to the next multiple of the 16-byte AES block.
    EXPECT_EQ(kp->en_size, 128);  // 120 rounded up to 16
    EXPECT_EQ(save_kp(kp.get(), true), -1);
    std::vector<uint8_t> enc(kp->enc, kp->enc + kp->en_size);
    write("kp.enc", enc);
    std::vector<uint8_t> hex;
    ASSERT_TRUE(read_setting("kp-file.key", hex));
    // The first 64 hex digits of the setting give the 32-byte AES-256 key that openssl takes with
    // -K.
    std::string key_hex(hex.begin(), hex.begin() + 64);
    ASSERT_EQ(openssl("enc -d -aes-256-ecb -nopad -K " + key_hex + " -in kp.enc -out kp.dec"), 0);
    std::vector<uint8_t> plain = read("kp.dec");
    std::vector<uint8_t> expect = bytes_of(kp.get());
    // With -nopad, openssl keeps the zero padding, so the package is compared padded to 128 bytes.
    expect.resize(128, 0);
    EXPECT_EQ(plain, expect);

    // With false as the last argument, init_kp decrypts its input. The decrypted size keeps the 8
    // padding bytes, so only the first 120 are compared.
    kp_ptr back(init_kp(enc.data(), static_cast<int>(enc.size()), false));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->de_size, 128);
    EXPECT_EQ(std::vector<uint8_t>(back->data, back->data + 120), bytes_of(kp.get()));
}

TEST_F(KeyPackageTest, InconsistentPackagesAreRefused)
{
    kp_ptr kp(init_kp(nullptr, 0, false));
    std::vector<uint8_t> key = random_bytes(128, 1);
    ASSERT_EQ(add_key_in_kp(kp.get(), KP_KEY_RSA, key.data(), 128, 0), 0);
    const std::vector<uint8_t> good = bytes_of(kp.get());
    // With true the bytes are parsed as given. The untouched package must load, so that each
    // refusal below comes from its single change.
    ASSERT_TRUE(kp_ptr(init_kp(good.data(), static_cast<int>(good.size()), true)));
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
        size_t cut;  // 0: keep the length
    } cases[] = {
        {"magic", 0, 0x78446E4A, 4, 0},       {"version", 4, 2, 4, 0},
        {"total beyond file", 12, 209, 4, 0}, {"total below header", 12, 8, 4, 0},
        {"count beyond total", 8, 20, 2, 0},  {"key beyond total", 24, 81, 4, 0},
        {"key inside index", 24, 40, 4, 0},   {"key size beyond total", 18, 129, 2, 0},
        {"truncated file", 0, KP_MAGIC, 4, 12},
    };
    // Against the 208-byte package: total 209 exceeds the file, and 8 is below the header. Offset
    // 81 plus 128 key bytes passes 208, offset 40 falls inside the index and slot that end at 80,
    // and size 129 runs past the end. A 12-byte file cannot hold the header.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // Writes value little-endian as width bytes at offset at; a nonzero cut then truncates the
        // copy.
        for (int i = 0; i < c.width; i++) bad[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        if (c.cut != 0) bad.resize(c.cut);
        EXPECT_FALSE(kp_ptr(init_kp(bad.data(), static_cast<int>(bad.size()), true)));
    }
    // A valid package followed by zeros is refused because the input is 16 bytes longer than
    // KP_BUF_SIZE.
    std::vector<uint8_t> oversize(KP_BUF_SIZE + 16, 0);
    std::copy(good.begin(), good.end(), oversize.begin());
    EXPECT_FALSE(kp_ptr(init_kp(oversize.data(), static_cast<int>(oversize.size()), true)));
}

TEST_F(KeyPackageTest, KpCryptPadsAndChecksItsRoom)
{
    std::vector<uint8_t> in = random_bytes(17, 3);
    std::vector<uint8_t> out(32);
    uint32_t len = 0;
    // 17 bytes pad to 32, which is two AES blocks, so 16 bytes of room is refused.
    EXPECT_EQ(kp_crypt(1, in.data(), 17, out.data(), 16, &len), -1);
    ASSERT_EQ(kp_crypt(1, in.data(), 17, out.data(), 32, &len), 0);
    EXPECT_EQ(len, 32u);
    std::vector<uint8_t> back(32);
    // Mode 0 decrypts, giving back the input followed by 15 zero padding bytes.
    ASSERT_EQ(kp_crypt(0, out.data(), 32, back.data(), 32, &len), 0);
    in.resize(32, 0);
    EXPECT_EQ(back, in);
    EXPECT_EQ(kp_crypt(1, nullptr, 17, out.data(), 32, &len), -1);
}

TEST_F(KeyPackageTest, GenKpKeepsThePackageWhenAKeyCannotBeUsed)
{
    const std::string& rsa = test_keys().rsa1024_pub();
    std::string kp_file = path("pkg.kp");
    {
        GenKP gen(kp_file, true);
        // Builds and saves a 208-byte package holding one RSA1024 key. The scope ends this GenKP
        // before the file is reopened.
        ASSERT_TRUE(gen.AddKey("RSA1024", rsa, false, false));
        ASSERT_TRUE(gen.SaveKP());
    }
    std::vector<uint8_t> saved = read("pkg.kp");
    ASSERT_EQ(saved.size(), 208u);
    write("short.bin", random_bytes(100, 1));
    GenKP gen(kp_file, true);
    // Each refused key must leave the loaded package unchanged. The refused keys are a missing
    // file, a key of the wrong size or curve, a 100-byte file given with the third argument true,
    // and an RSA key offered for an EC type.
    EXPECT_FALSE(gen.AddKey("RSA1024", path("missing.pub"), false, false));
    EXPECT_FALSE(gen.AddKey("RSA2048", rsa, false, false));  // a 1024-bit key
    EXPECT_FALSE(gen.AddKey("RSA1024", path("short.bin"), true, false));
    EXPECT_FALSE(gen.AddKey("ECC256", rsa, false, false));
    EXPECT_FALSE(gen.AddKey("ECC160r1", rsa, false, false));
    EXPECT_FALSE(gen.AddKey("ECC160r1", test_keys().p256_pub(), false, false));  // another curve
    ASSERT_TRUE(gen.AddKey("ECC160r1", test_keys().ec160_pub(), false, false));
    ASSERT_TRUE(gen.SaveKP());
    // Only the ECC160r1 key was added: 208 + one 16-byte entry + 40 key bytes.
    EXPECT_EQ(read("pkg.kp").size(), 208u + 16 + 40);
}

}  // namespace
