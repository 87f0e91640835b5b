// The manifest, OTP and pkey partitions the package builds, read back by the test's own
// parsers and their signatures checked with the openssl program.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <regex>

#include "image/image_package.h"
#include "image/package_manifests.h"
#include "image/partition_signing.h"
#include "security/key_package.h"
#include "unit/image/signing_fixture.h"

namespace peer = openssl_peer;

namespace {

// Reads four bytes at off as a big-endian value, e.g. 12 34 56 78 gives 0x12345678; the image
// manifest stores its CRC this way. There is no bounds check, so off + 4 must not pass the end of
// b.
uint32_t be32(const Bytes& b, size_t off)
{
    return static_cast<uint32_t>(b[off]) << 24 | b[off + 1] << 16 | b[off + 2] << 8 | b[off + 3];
}

// Reads a fixed 8-byte name field, stopping at the first NUL; a name that fills all eight bytes
// has no terminator and comes back whole.
std::string name8(const Bytes& b, size_t off)
{
    return std::string(reinterpret_cast<const char*>(b.data() + off), strnlen(reinterpret_cast<const char*>(b.data() + off), 8));
}

// Shared checks for the manifest tests; SigningTest supplies the directory, the default key and
// the package helpers they call.
class PackageManifests : public SigningTest {
protected:
    // The partition image of a table written twice, each copy filled to half the partition.
    void expect_twice(const Bytes& image, size_t part_size, size_t table_len, uint8_t fill)
    {
        // An odd partition size is rounded down, so the image is exactly two equal halves; 0x2000
        // gives two halves of 0x1000.
        ASSERT_EQ(image.size(), part_size / 2 * 2);
        size_t half = part_size / 2;
        // The second copy matches the first byte for byte, fill included.
        EXPECT_EQ(slice(image, 0, half), slice(image, half, half));
        // Only the first half's tail is checked against the fill, because the line above already
        // makes the second half identical.
        EXPECT_EQ(slice(image, table_len, half - table_len), Bytes(half - table_len, fill));
    }

    // "sha1 of data" as the manifests sign it: 48 (or 64) head bytes then the SHA-1 of an image.
    bool verify_with_default(const Bytes& head, const Bytes& image, const Bytes& sig)
    {
        // The signed message is the head followed by the 20-byte SHA-1 digest of the image, so a
        // 64-byte head makes an 84-byte message.
        return peer::verify(dir(), default_key(), "SHA1", concat(head, openssl_digest("SHA1", image)), sig);
    }
};

TEST_F(PackageManifests, Version4BootAndImageManifests)
{
    ImagePackage package;
    import_example(package);
    // Signing comes first, so the boot.bin read below is the stored image that the manifest
    // hashes.
    ASSERT_TRUE(signAllImages(package));
    // The first string shows up as the version text at imtb offset 24.
    ASSERT_TRUE(GeneratedMTBCommon(package, {"app 1.0", ""}));

    // Boot manifest: one trust-boot block, signed over its head and the boot image's SHA-1.
    Bytes boot = member(package, "boot.bin");
    Bytes bmtb = member(package, "bmtb");
    // 64 head bytes followed by a 128-byte signature.
    ASSERT_EQ(bmtb.size(), 192u);
    EXPECT_EQ(std::string(bmtb.begin(), bmtb.begin() + 4), "TrBt");
    EXPECT_EQ(le16(bmtb, 4), 4);
    EXPECT_EQ(le16(bmtb, 10), 1);
    EXPECT_EQ(le16(bmtb, 12), 1);
    EXPECT_EQ(name8(bmtb, 24), "boot");
    EXPECT_EQ(le32(bmtb, 40), 0x1000u);
    // The length field at 48 holds the size of the boot image as stored.
    EXPECT_EQ(le32(bmtb, 48), boot.size());
    EXPECT_TRUE(verify_with_default(slice(bmtb, 0, 64), boot, slice(bmtb, 64, 128)));

    // Image manifest: twice in its 8 KiB partition, 0xFF behind each copy (SPI NOR).
    Bytes imtb = member(package, "imtb");
    const uint32_t parts = package.getPartitions().size();
    // An 88-byte head plus one 32-byte record per partition; with 5 partitions, crc_at = 248 and
    // table_len = 248 + 4 + 128 = 380.
    const size_t crc_at = 88 + 32 * parts;
    const size_t table_len = crc_at + 4 + 128;
    expect_twice(imtb, 0x2000, table_len, 0xFF);
    EXPECT_EQ(std::string(imtb.begin(), imtb.begin() + 4), "QrBt");
    EXPECT_EQ(le16(imtb, 4), 4);
    EXPECT_EQ(le16(imtb, 8), 1);
    EXPECT_EQ(le16(imtb, 10), 1);
    EXPECT_EQ(name8(imtb, 12), "def_otp");
    EXPECT_EQ(le16(imtb, 20), parts);
    EXPECT_EQ(le16(imtb, 22), table_len);
    EXPECT_EQ(std::string(imtb.begin() + 24, imtb.begin() + 31), "app 1.0");
    // zlib CRC-32 seeded with 0 over every byte in front of the CRC field.
    EXPECT_EQ(be32(imtb, crc_at), crc32(0, imtb.data(), static_cast<uInt>(crc_at)));
    // The signature covers the same bytes as the CRC, not the CRC itself, and is taken over raw
    // table bytes instead of an image digest.
    EXPECT_TRUE(peer::verify(dir(), default_key(), "SHA1", slice(imtb, 0, crc_at), slice(imtb, crc_at + 4, 128)));

    // One record a partition, in config.yaml's order: sizes and offsets in 512-byte
    // sectors of the SPI NOR at 0x10000000, the image length (the partition size for imtb).
    size_t at = 88;
    for (const PartitionInfo& part : package.getPartitions()) {
        const char* name = part.name.c_str();
        EXPECT_EQ(name8(imtb, at), part.name);
        EXPECT_EQ(imtb[at + 9], 1) << name;  // spinor
        // The sector count is split into two little-endian 16-bit halves, high half first, and
        // rounded up: a size of 0x300 gives (768 + 511) / 512 = 2.
        EXPECT_EQ(static_cast<uint32_t>(le16(imtb, at + 16) << 16 | le16(imtb, at + 18)), (part.Size + 511) / 512)
            << name;
        // The start is stored in sectors counted from the flash base; 0x10020000 gives 0x100.
        EXPECT_EQ(le32(imtb, at + 20), (part.Start - 0x10000000u) / 512) << name;
        EXPECT_EQ(le32(imtb, at + 24), part.load_addr) << name;
        Bytes image;
        package.getFile(part.FileName.empty() ? part.name : part.FileName, image);
        // imtb's own record is checked against its partition size, not its image length.
        EXPECT_EQ(le32(imtb, at + 28), part.name == "imtb" ? part.Size : image.size()) << name;
        at += 32;
    }
    // The first record belongs to bmtb, and its length must equal the 192-byte bmtb checked above.
    EXPECT_EQ(le32(imtb, 88 + 28), 192u);  // bmtb, made just before
}

TEST_F(PackageManifests, Version4WithoutBootManifestPartitionAndOverflow)
{
    ImagePackage package;
    // Without bmtb there is no boot-manifest partition, and 0x300 leaves halves of only 0x180
    // bytes, too few for the table.
    import_example(package, [](std::string config) {
        config = replace(config, "  - { name: bmtb, address: 0x10000000, size: 0x1000 }\n", "");
        return replace(config, "{ name: imtb, address: 0x10020000, size: 0x2000 }",
                       "{ name: imtb, address: 0x10020000, size: 0x300 }");
    });
    ASSERT_TRUE(signAllImages(package));
    std::string out = console([&] { EXPECT_FALSE(GeneratedMTBCommon(package, {"", ""})); });
    EXPECT_NE(out.find("imtb partition overflow"), std::string::npos) << out;
    // The failed run stores neither manifest.
    EXPECT_FALSE(files_of(package).count("bmtb"));
    EXPECT_FALSE(files_of(package).count("imtb"));
}

TEST_F(PackageManifests, OtherVersionsOfManifestCommonAreNotSupported)
{
    ImagePackage package;
    import_example(package, [](std::string config) { return replace(config, "mtb_version: 4", "mtb_version: 2"); });
    // Version 2 in GeneratedMTBCommon prints a notice and reports success, yet writes no imtb.
    std::string out = console([&] { EXPECT_TRUE(GeneratedMTBCommon(package, {"", ""})); });
    EXPECT_NE(out.find("Not support yet."), std::string::npos);
    EXPECT_FALSE(files_of(package).count("imtb"));
}

TEST_F(PackageManifests, Version1LocalManifestSignsImagesFirst)
{
    ImagePackage package;
    import_example(package, [](std::string config) { return replace(config, "mtb_version: 4", "mtb_version: 1"); });
    ASSERT_TRUE(GeneratedMTB(package, {"", "", "", ""}));
    Bytes boot = member(package, "boot.bin");
    Bytes tee = member(package, "tee.bin");
    // GeneratedMTB signs the images itself, so boot.bin no longer matches the example's plain
    // file.
    EXPECT_NE(boot, example_file("boot.bin"));  // signed before the manifests describe it

    Bytes imtb = member(package, "imtb");
    const uint32_t parts = package.getPartitions().size();
    // The image part is a 16 + 32 + 264 + 8 byte head, then 24 bytes per partition, then two
    // 304-byte sections; with 6 partitions that is 320 + 144 + 608 = 1072.
    const size_t image_mtb = 16 + 32 + 264 + 8 + 24 * parts + 304 * 2;
    // The 560-byte boot part comes first, and the QrBt part follows it within each copy.
    expect_twice(imtb, 0x2000, 560 + image_mtb, 0xFF);
    EXPECT_EQ(std::string(imtb.begin(), imtb.begin() + 4), "TrBt");
    EXPECT_EQ(le16(imtb, 4), 1);
    EXPECT_EQ(le16(imtb, 14), 560);
    // The boot block signs a 48-byte head plus the boot image's SHA-1; its signature sits at 304,
    // followed by 128 zero bytes up to 560.
    EXPECT_TRUE(verify_with_default(slice(imtb, 0, 48), boot, slice(imtb, 304, 128)));
    EXPECT_EQ(slice(imtb, 432, 128), Bytes(128, 0));

    const size_t qr = 560;
    EXPECT_EQ(std::string(imtb.begin() + qr, imtb.begin() + qr + 4), "QrBt");
    EXPECT_EQ(le16(imtb, qr + 8), 4);  // key, partitions and one section per image but the boot image
    EXPECT_EQ(le16(imtb, qr + 14), image_mtb);
    // The tee section is the first of the two 304-byte sections, directly after the partition
    // records; its name starts 8 bytes in.
    const size_t tee_scn = qr + 16 + 32 + 264 + 8 + 24 * parts;
    EXPECT_EQ(name8(imtb, tee_scn + 8), "tee");
    // Each section holds a 48-byte head and then its 128-byte signature.
    EXPECT_TRUE(verify_with_default(slice(imtb, tee_scn, 48), tee, slice(imtb, tee_scn + 48, 128)));
}

TEST_F(PackageManifests, Version2SplitsBootAndImageManifests)
{
    ImagePackage package;
    import_example(package, [](std::string config) { return replace(config, "mtb_version: 4", "mtb_version: 2"); });
    ASSERT_TRUE(GeneratedMTB(package, {"", "", "", ""}));
    Bytes bmtb = member(package, "bmtb");
    // The boot manifest fills its 0x1000 partition with two 0x800 copies of a 304-byte table
    // padded with 0x00, not with the 0xFF that imtb uses.
    expect_twice(bmtb, 0x1000, 304, 0x00);
    EXPECT_EQ(std::string(bmtb.begin(), bmtb.begin() + 4), "TrBt");
    EXPECT_EQ(le16(bmtb, 4), 2);
    // Here the signature follows the 48-byte head directly.
    EXPECT_TRUE(verify_with_default(slice(bmtb, 0, 48), member(package, "boot.bin"), slice(bmtb, 48, 128)));
    Bytes imtb = member(package, "imtb");
    EXPECT_EQ(std::string(imtb.begin(), imtb.begin() + 4), "QrBt");
    EXPECT_EQ(le16(imtb, 4), 2);
    // The table length is taken from the manifest's own field at offset 14.
    expect_twice(imtb, 0x2000, le16(imtb, 14), 0xFF);
}

TEST_F(PackageManifests, NetworkPublicKeyOfAWrongLengthFailsBeforeSigning)
{
    ImagePackage package;
    import_example(package);
    FileMap before = files_of(package);
    std::string out = console(
        [&] { EXPECT_FALSE(GeneratedMTB(package, {"", "SN-1", "http://127.0.0.1:9/api", std::string(300, 'A')})); });
    EXPECT_NE(out.find("The public key hex string size must be 256 or 512 bytes. [300]"), std::string::npos);
    // "SN-1" plus its terminating NUL makes 5 bytes.
    EXPECT_EQ(package.getKeyBlock().key_sn.size, 5u);  // the serial number stays, with its NUL
    // A refused call leaves every member of the package untouched.
    EXPECT_EQ(files_of(package), before);
}

// The example without otp and pkey partitions of its own.
std::string without_key_partitions(const std::string& config)
{
    // Removes each whole list line for an otp or pkey partition, but only where it is written
    // exactly as "  - { name: otp," or "  - { name: pkey,".
    return std::regex_replace(config, std::regex("  - \\{ name: (otp|pkey), [^\n]*\n"), "");
}

// A package with a pkey partition, one key of its own and an OTP image made from a key
// package holding one RSA key.
std::string with_key_partitions(std::string config, const std::string& modulus_hex)
{
    // In place of the example's pkey and otp sections, which stand before its storages.
    size_t from = config.find("pkey:\n");
    // Everything from "pkey:" up to, but not including, "storages:" is replaced.
    size_t to = config.find("storages:\n");
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    // k1 is both the pkey key and a SHA256 hash entry in otp, and root carries the same modulus as
    // an RSA1024 entry.
    config.replace(from, to - from,
                   "pkey:\n  - { name: k1, type: RSA1024, data: " + modulus_hex +
                       " }\notp:\n  - { name: k1, type: SHA256 }\n  - { name: root, type: RSA1024, data: " +
                       modulus_hex + " }\n\n");
    // The new partition lines are appended at the very end, which works only while the partition
    // list is the config's last section.
    return without_key_partitions(config) + "  - { name: pkey, address: 0x10800000, size: 0x1000 }\n"
                    "  - { name: otp, address: 0x10801000, size: 0x1000, file: otp.bin }\n";
}

class KeyPartitions : public PackageManifests {
protected:
    peer::KeyFiles key;
    Bytes modulus;
    std::string modulus_hex;
    Bytes otp_file;  // an OTP image made from a key package with one RSA key

    // The example with the key partitions, in its own directory.
    void import_with_keys(ImagePackage& package, const std::string& sub, const char* from = nullptr,
                          const char* to = nullptr)
    {
        // otp.bin has to be written before the import, because the otp partition names it as its
        // file.
        write(sub + "/otp.bin", otp_file);
        import_example(package, [&](std::string config) {
            config = with_key_partitions(config, modulus_hex);
            // The optional replacement runs after the key sections are inserted, so it can edit
            // the text they add.
            return from != nullptr ? replace(config, from, to) : config;
        }, sub);
    }

    void SetUp() override
    {
        PackageManifests::SetUp();
        ASSERT_TRUE(peer::make_key(dir(), "RSA1024", "k1", &key));
        std::string text = capture("openssl rsa -pubin -in " + key.pub + " -noout -modulus");
        // openssl prints "Modulus=" followed by hex digits; the 256 digits after the '=' make the
        // 128-byte modulus.
        modulus_hex = text.substr(text.find('=') + 1, 256);
        modulus = from_hex(modulus_hex);
        kp_t* kp = init_kp(nullptr, 0, false);
        ASSERT_NE(kp, nullptr);
        ASSERT_EQ(add_key_in_kp(kp, KP_KEY_RSA, modulus.data(), 128, 1), 0);
        ASSERT_EQ(save_kp(kp, false), 0);
        // The encrypted image is copied out of kp before free_kp releases it.
        otp_file.assign(kp->enc, kp->enc + kp->en_size);
        free_kp(kp);
    }

    // The plain OTP image, decrypted by the openssl program with the kp file key.
    Bytes decrypt_otp(const Bytes& otp)
    {
        // The key file is reduced to its hex digits, so spaces and newlines never reach openssl's
        // -K option.
        Bytes key_text = read_file(std::string(getenv("FWTOOL_SETTINGS_DIR")) + "/kp-file.key");
        std::string hex;
        for (uint8_t c : key_text)
            if (isxdigit(c)) hex += static_cast<char>(c);
        write("otp.enc", otp);
        // With -nopad the OTP image must be a whole number of 16-byte AES blocks.
        run("openssl enc -d -aes-256-ecb -nopad -K " + hex + " -in otp.enc -out otp.plain");
        return read("otp.plain");
    }
};

TEST_F(KeyPartitions, PkeyListsTheKeysOfThePackage)
{
    ImagePackage package;
    import_with_keys(package, "pkg");
    ASSERT_TRUE(GeneratePKeyFile(package));
    Bytes pkey = member(package, "pkey");
    // A 20-byte head followed by the 128-byte modulus.
    ASSERT_EQ(pkey.size(), 148u);
    EXPECT_EQ(le32(pkey, 0), 0xECE2C04Fu);
    EXPECT_EQ(le32(pkey, 4), 148u);
    EXPECT_EQ(name8(pkey, 8), "k1");
    EXPECT_EQ(le16(pkey, 16), 1);
    EXPECT_EQ(le16(pkey, 18), 0);
    EXPECT_EQ(slice(pkey, 20, 128), modulus);
}

TEST_F(KeyPartitions, OtpImageGetsTheEntriesOfConfig)
{
    ImagePackage package;
    import_with_keys(package, "pkg");
    ASSERT_TRUE(RebuildOTPFile(package));
    Bytes plain = decrypt_otp(member(package, "otp.bin"));
    ASSERT_GE(plain.size(), 16u);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + 4), "InDx");
    // The word at offset 12 gives the position of the entry list inside the plain image.
    uint32_t total = le32(plain, 12);
    ASSERT_LT(total + 8, plain.size());
    EXPECT_EQ(le32(plain, total), 0xFDE2C04Fu);
    uint32_t list_size = le32(plain, total + 4);
    // An 8-byte list head, then three entries, each a 12-byte head plus its payload: 4 + 32 + 128,
    // for 208 bytes in all.
    EXPECT_EQ(list_size, 8u + (12 + 4) + (12 + 32) + (12 + 128));
    size_t at = total + 8;
    EXPECT_EQ(name8(plain, at), "def_otp");
    EXPECT_EQ(le32(plain, at + 8), 20u);
    // def_otp's 4-byte payload is the offset of the RSA key within the plain image.
    uint32_t rsa_offset = le32(plain, at + 12);
    EXPECT_EQ(slice(plain, rsa_offset, 128), modulus);
    at += 16;
    EXPECT_EQ(name8(plain, at), "k1");
    EXPECT_EQ(le32(plain, at + 8), 4u);
    // The k1 hash entry holds the SHA-256 of the modulus.
    EXPECT_EQ(slice(plain, at + 12, 32), openssl_digest("SHA256", modulus));
    at += 44;
    EXPECT_EQ(name8(plain, at), "root");
    EXPECT_EQ(le32(plain, at + 8), 10u);
    EXPECT_EQ(slice(plain, at + 12, 128), modulus);

    // Built again from its own output the image stays the same.
    Bytes first = member(package, "otp.bin");
    ASSERT_TRUE(RebuildOTPFile(package));
    EXPECT_EQ(member(package, "otp.bin"), first);
}

// Entries the OTP image would not keep apart are refused, and nothing is stored.
TEST_F(KeyPartitions, OtpEntriesTheImageCannotKeepApartAreRefused)
{
    const std::string point = "type: POINT, data: 01000000 }";
    struct Case {
        std::string entries;
        std::string message;  // empty: built
    } cases[] = {
        {"  - { name: def_otp, type: SHA256 }\n",
         "`otp` entry [def_otp] can't be written: the otp image fills def_otp with the offset of its RSA key. Name a "
         "hash entry after the key it hashes."},
        {"  - { name: firmware1, " + point + "\n  - { name: firmware2, " + point + "\n",
         "`otp` entries [firmware1] and [firmware2] have the same name in the otp image, which keeps 8 characters."},
        {"  - { name: def_otp, " + point + "\n  - { name: firmware, " + point + "\n", ""},
    };
    // Each case imports into its own directory, pkg0 to pkg2, so the otp.bin files never clash.
    int n = 0;
    for (const Case& c : cases) {
        ImagePackage package;
        // Each case's entries take the place of the single k1 hash entry.
        import_with_keys(package, "pkg" + std::to_string(n++), "otp:\n  - { name: k1, type: SHA256 }\n",
                         ("otp:\n" + c.entries).c_str());
        FileMap before = files_of(package);
        bool built = false;
        std::string out = console([&] { built = RebuildOTPFile(package); });
        EXPECT_EQ(built, c.message.empty()) << c.entries << out;
        if (!c.message.empty()) {
            // The message must end a line, so a longer message that merely starts with it does not
            // pass.
            EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << out;
            EXPECT_EQ(files_of(package), before);
        }
    }
}

// Without their partition (or its image) neither is built; without room neither is
// stored. Either refusal says why.
TEST_F(KeyPartitions, NeedTheirPartitionAndRoom)
{
    struct Case {
        // The builder under test, GeneratePKeyFile or RebuildOTPFile, run the same way in both
        // cases.
        bool (*build)(ImagePackage&);
        const char* missing;
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {&GeneratePKeyFile, "There is no pkey partition in the package.",
         "name: pkey, address: 0x10800000, size: 0x1000", "name: pkey, address: 0x10800000, size: 100",
         "[pkey] partition size overflow"},
        {&RebuildOTPFile, "There is no otp image in the package to rebuild.",
         "name: otp, address: 0x10801000, size: 0x1000", "name: otp, address: 0x10801000, size: 0x180",
         "otp partition size overflow"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string sub = "case" + std::to_string(n++);
        ImagePackage bare;
        // The "bare" directory holds the example with neither key partition, for the first
        // refusal.
        import_example(bare, without_key_partitions, sub + "bare");
        std::string refusal = console([&] { EXPECT_FALSE(c.build(bare)); });
        EXPECT_NE(refusal.find(c.missing), std::string::npos) << refusal;
        ImagePackage small;
        // The partition shrunk here is 100 bytes for pkey, below its 148-byte image, and 0x180
        // bytes for otp.
        import_with_keys(small, sub, c.from, c.to);
        FileMap before = files_of(small);
        std::string out = console([&] { EXPECT_FALSE(c.build(small)); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // A refusal for lack of room leaves the package's members unchanged.
        EXPECT_EQ(files_of(small), before);
    }
}

}  // namespace
