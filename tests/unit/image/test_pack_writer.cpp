// The PACK writers: both header forms, compression, signing with every scheme, the
// headerless pack, and runs that fail leaving no file. Signatures are checked by the
// openssl program, compressed images decoded by liblzo2 and the MD5 taken by md5sum.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "image/image_package.h"
#include "image/pack_writer.h"
#include "image/signing_keys.h"
#include "security/crypto_types.h"
#include "unit/image/pack_fixture.h"

namespace peer = openssl_peer;

namespace {

class PackWriter : public PackTest {
protected:
    ImagePackage package;

    // Packs map into p.bin in the test folder; the defaults are 512-byte alignment, no
    // compression, no key, and an empty serial number and URL.
    bool pack(const FileMap& map, int head_version, int align = 512, bool compress = false,
              const sign_key_t* key = nullptr)
    {
        return PackBinaryFiles(package, {map, path("p.bin"), align, head_version, compress, key, "", ""});
    }

    // A key made by openssl in `keys`, loaded as the pack command loads it.
    void load_key(const TempDir& keys, const char* scheme, const char* digest, peer::KeyFiles* files,
                  sign_key_t* key, const aes_ccm_param* ccm = nullptr)
    {
        ASSERT_TRUE(peer::make_key(keys, scheme, scheme, files)) << scheme;
        // A fresh package serves only as the loader's owner argument.
        ImagePackage owner;
        // The loader returns 0 once the openssl-made private key has been read into key.
        ASSERT_EQ(genDefaultSignatureKey(owner, {files->priv, "", digest, scheme, ccm}, key), 0) << scheme;
    }
};

TEST_F(PackWriter, SmallIndexPadsEachImageToTheAlignment)
{
    FileMap map = images({{"a", 1000}, {"b", 512}, {"c", 1}});
    // Head versions 0 and 1 share the small index layout.
    for (int head_version : {0, 1}) {
        ASSERT_TRUE(pack(map, head_version)) << head_version;
        Bytes out = read("p.bin");
        // The 36-byte index is 12 + 8 * 3; images of 1000, 512 and 1 bytes are padded to 1024, 512
        // and 512.
        ASSERT_EQ(out.size(), 36u + 1024 + 512 + 512);
        EXPECT_EQ(slice(out, 0, 4), bytes_of("PACK"));
        EXPECT_EQ(le16(out, 4), head_version);
        EXPECT_EQ(le16(out, 6), 36);
        EXPECT_EQ(le32(out, 8), 3u);
        // Image starts are not themselves aligned: 36, then 36 + 1024 = 1060, then 1060 + 512 =
        // 1572.
        const uint32_t offsets[] = {36, 1060, 1572}, sizes[] = {1024, 512, 512};
        size_t i = 0;
        // The checks expect the images in FileMap's name order a, b, c.
        for (const auto& image : map) {
            EXPECT_EQ(le32(out, 12 + 8 * i), offsets[i]);
            EXPECT_EQ(le32(out, 16 + 8 * i), sizes[i]);
            EXPECT_EQ(slice(out, offsets[i], image.second.size()), image.second);
            // Fill after each image is 0xFF.
            EXPECT_TRUE(all_bytes(out, offsets[i] + image.second.size(), offsets[i] + sizes[i], 0xFF));
            ++i;
        }
    }
}

TEST_F(PackWriter, FullHeaderListsNamedEntriesWithChecksumAndMd5)
{
    FileMap map = images({{"boot", 700}, {"a_twelve_chars", 4096}});
    // At 0x1000 alignment both images, of 700 and 4096 bytes, take 4096 bytes each after the
    // 1024-byte header.
    ASSERT_TRUE(pack(map, 2, 0x1000));
    Bytes out = read("p.bin");
    ASSERT_EQ(out.size(), 1024u + 4096 + 4096);
    EXPECT_EQ(slice(out, 0, 4), bytes_of("PACK"));
    EXPECT_EQ(le16(out, 4), 2);
    EXPECT_EQ(le16(out, 6), 1024);
    EXPECT_EQ(le32(out, 8), header_sum(out));
    EXPECT_EQ(le32(out, 12), 2u);
    // tail -c +1025 starts at the first byte after the header, so md5sum sums the images with
    // their fill; the header stores the raw 16-byte digest at offset 16.
    std::string md5 = run("tail -c +1025 p.bin | md5sum");
    EXPECT_EQ(hex_of(slice(out, 16, 16)), md5.substr(0, 32));
    // Unsigned: no types and an empty signature area.
    EXPECT_TRUE(all_bytes(out, 32, 664, 0));
    // Entry 0 is a_twelve_chars because it sorts before boot in the map.
    Entry first = entry(out, 0), second = entry(out, 1);
    EXPECT_EQ(first.name, "a_twelve_ch");  // cut to 11 characters
    // The twelfth name byte stays zero as the terminator.
    EXPECT_EQ(out[664 + 11], 0);
    EXPECT_EQ(first.offset, 1024u);
    EXPECT_EQ(first.size, 4096u);
    EXPECT_EQ(second.name, "boot");
    EXPECT_EQ(second.offset, 1024u + 4096);
    EXPECT_EQ(second.size, 4096u);
    EXPECT_EQ(first.preload, 0u);
    // Entry slots after the two used ones stay zero up to the end of the header.
    EXPECT_TRUE(all_bytes(out, 664 + 2 * 24, 1024, 0));
    EXPECT_EQ(slice(out, second.offset, 700), map["boot"]);
    EXPECT_TRUE(all_bytes(out, second.offset + 700, out.size(), 0xFF));
}

TEST_F(PackWriter, ImageCountsOutsideTheFormLeaveNoFile)
{
    // Full headers take 1 to 15 images and the small index at least two; each refused count must
    // leave no p.bin.
    struct Case {
        int head_version;
        size_t count;
        const char* refusal;  // null: packed
    } cases[] = {
        {2, 1, nullptr},
        {2, 15, nullptr},
        {2, 16, "Pack files must less than 15"},
        {2, 0, "At least one files to pack."},
        {1, 2, nullptr},
        {1, 1, "At least two files to pack."},
        {0, 0, "At least two files to pack."},
    };
    for (const Case& c : cases) {
        // Removes the previous case's output so exists() reports this case alone.
        std::remove(path("p.bin").c_str());
        std::vector<std::pair<std::string, size_t>> sizes;
        // Sizes of 100 + i keep the images distinct.
        for (size_t i = 0; i < c.count; ++i) sizes.push_back({"img" + std::to_string(i), 100 + i});
        bool packed = true;
        std::string text = console([&] { packed = pack(images(sizes), c.head_version); });
        EXPECT_EQ(packed, c.refusal == nullptr) << c.count << text;
        EXPECT_EQ(exists("p.bin"), c.refusal == nullptr) << c.count;
        if (c.refusal != nullptr) {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
    }
    // The last case is refused, so the folder must be empty: no run left a temporary file behind.
    EXPECT_EQ(listing(), std::vector<std::string>{}) << "nothing beside the output";
}

// The device finds an image of the 1024-byte header by its entry name, so names must
// keep a character and stay apart once cut to 11; the small index names nothing.
TEST_F(PackWriter, EntryNamesStayApartOnceCut)
{
    // longpartname has 12 characters and is cut to longpartnam, the same as longpartnameX; a name
    // whose first byte is zero counts as empty; head versions 0 and 1 check no names.
    struct Case {
        std::vector<std::string> names;
        int head_version;
        const char* refusal;  // null: packed
    } cases[] = {
        {{"a", "b"}, 2, nullptr},
        {{"longpartname", "longpartnameX"}, 2,
         "Images longpartname and longpartnameX would both be named longpartnam in the pack (a name keeps 11 "
         "characters); rename one of them."},
        {{"longpartnameX", "longpartnameY"}, 2, "Images longpartnameX and longpartnameY would both be named"},
        {{"longpartnameX", "longpartnameY"}, 1, nullptr},
        {{"", "b"}, 2, "An image without a name can't be packed: the device finds images by name."},
        {{std::string("\0x", 2), "b"}, 2, "An image without a name can't be packed"},
        {{"", "b"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::remove(path("p.bin").c_str());
        FileMap map;
        // The same seed gives every image the same 30 bytes, so only the names differ.
        for (const std::string& name : c.names) map[name] = random_bytes(30, 1);
        bool packed = true;
        std::string text = console([&] { packed = pack(map, c.head_version); });
        EXPECT_EQ(packed, c.refusal == nullptr) << text;
        EXPECT_EQ(exists("p.bin"), c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
    }
}

// Every image is followed by up to an alignment of fill: 16 MiB at the most.
TEST_F(PackWriter, AlignmentsUpTo16MiB)
{
    write("a.bin", random_bytes(100, 1));
    write("b.bin", random_bytes(100, 2));
    const std::vector<std::string> paths = {path("a.bin"), path("b.bin")};
    // 0x1000001 is one past 16 MiB, and 0x7fffffff and -1 are out of range too; both writers must
    // refuse each one before writing anything.
    for (int align : {0x1000001, 0x7fffffff, -1}) {
        std::string text = console([&] {
            EXPECT_FALSE(pack(images({{"a", 10}}), 2, align));
            EXPECT_FALSE(PackPlainFiles(paths, path("p.bin"), align));
        });
        EXPECT_NE(text.find("Align size " + std::to_string(align) + " is wrong, it must be from 1 to 16777216."),
                  std::string::npos)
            << text;
        EXPECT_FALSE(exists("p.bin"));
    }
    // 16 << 20 is exactly 16777216, the largest value accepted, so the 10-byte image is padded to
    // a full 16 MiB.
    console([&] { EXPECT_TRUE(pack(images({{"a", 10}}), 2, 16 << 20)); });
    EXPECT_EQ(read("p.bin").size(), 1024u + (16u << 20));
}

TEST_F(PackWriter, PreloadSizeComesFromThePartitionNamedAfterTheImagePlusA)
{
    // Shrinking lfs from 0x2FC000 to 0x1FC000 makes it end at 0x10700000, where appa begins; appa
    // and appb then take 0x40000 each inside the space lfs gave up.
    import_example(package, [](std::string config) {
        return replace(config, "{ name: lfs,  address: 0x10504000, size: 0x2FC000, update: NONE }",
                       "{ name: lfs,  address: 0x10504000, size: 0x1FC000, update: NONE }\n"
                       "  - { name: appa, address: 0x10700000, size: 0x40000, preload_size: 0x2000 }\n"
                       "  - { name: appb, address: 0x10740000, size: 0x40000, preload_size: 0x3000 }");
    });
    // Each image's preload size is looked up in the partition named after it plus a, so app finds
    // appa, while appb would need appba.
    ASSERT_TRUE(pack(images({{"app", 100}, {"appb", 100}, {"boot", 100}}), 2, 64));
    Bytes out = read("p.bin");
    EXPECT_EQ(entry(out, 0).preload, 0x2000u);  // app: appa
    EXPECT_EQ(entry(out, 1).preload, 0u);       // appb: no partition appba
    EXPECT_EQ(entry(out, 2).preload, 0u);       // boot: no partition boota
}

TEST_F(PackWriter, CompressedImagesAreImcpImagesThatLiblzoRestores)
{
    // Repetitive content that the compressor is expected to shrink.
    FileMap map = {{"a", compressible(20000, 'a')}, {"b", compressible(9000, 'b')}};
    for (int head_version : {1, 2}) {
        ASSERT_TRUE(pack(map, head_version, 512, true));
        Bytes out = read("p.bin");
        size_t i = 0;
        for (const auto& image : map) {
            uint32_t offset = head_version == 1 ? le32(out, 12 + 8 * i) : entry(out, i).offset;
            uint32_t size = head_version == 1 ? le32(out, 16 + 8 * i) : entry(out, i).size;
            Bytes placed = slice(out, offset, size);
            // A compressed image starts with IMCP, keeps the original length at 12 and the
            // compressed length at 16, and its 20-byte head plus data is padded to 512. For
            // example, 300 compressed bytes give (20 + 300 + 511) / 512 * 512 = 512.
            ASSERT_EQ(slice(placed, 0, 4), bytes_of("IMCP"));
            EXPECT_EQ(le32(placed, 12), image.second.size());
            EXPECT_EQ(size, (20 + le32(placed, 16) + 511) / 512 * 512);
            EXPECT_EQ(lzo_decode(placed), image.second);
            ++i;
        }
    }
}

TEST_F(PackWriter, AnImageThatDoesNotShrinkFailsTheRunNamingIt)
{
    // Random bytes do not shrink, so this one image fails the whole run and no file is written.
    FileMap map = {{"good", compressible(8000, 'g')}, {"noise", random_bytes(8000, 7)}};
    bool packed = true;
    std::string text = console([&] { packed = pack(map, 2, 512, true); });
    EXPECT_FALSE(packed);
    EXPECT_NE(text.find("Compress noise failed"), std::string::npos) << text;
    EXPECT_FALSE(exists("p.bin"));
}

// A signing scheme, its digest, and the number of bytes its signature fills from offset 36.
struct SchemeCase {
    const char* scheme;
    const char* digest;
    size_t signature_len;
};

TEST_F(PackWriter, SignedContainersVerifyWithThePublicKey)
{
    // The RSA keys fill 128 and 256 bytes, ECC160r1 40, SM2 64 and AES_128_CCM 32, and each
    // signature must be followed by zeros up to 664.
    const SchemeCase cases[] = {
        {"RSA1024", "SHA1", 128}, {"RSA2048", "SHA256", 256}, {"ECC160r1", "SHA256", 40},
        {"SM2", "SM3", 64},       {"AES_128_CCM", "SHA256", 32},
    };
    const peer::CcmText ccm_text = {"000102030405060708090a0b", "a0a1a2a3", "16"};
    TempDir keys;
    FileMap map = images({{"boot", 3000}, {"prim", 5000}});
    for (const SchemeCase& c : cases) {
        // The CCM parameters are parsed for each scheme from the same hex text that openssl is
        // later given to verify.
        aes_ccm_param ccm = {};
        ASSERT_EQ(setCcmParam(ccm_text.iv_hex, ccm_text.aad_hex, ccm_text.tag_len, &ccm), 0);
        peer::KeyFiles files;
        sign_key_t key = {};
        load_key(keys, c.scheme, c.digest, &files, &key, &ccm);
        ASSERT_TRUE(pack(map, 2, 512, false, &key)) << c.scheme;
        Bytes out = read("p.bin");
        EXPECT_EQ(le16(out, 32), get_digest_type(c.digest)) << c.scheme;
        EXPECT_EQ(le16(out, 34), get_signature_type(c.scheme)) << c.scheme;
        EXPECT_EQ(le32(out, 8), header_sum(out)) << c.scheme;
        Bytes signature = slice(out, 36, c.signature_len);
        EXPECT_TRUE(all_bytes(out, 36 + c.signature_len, 664, 0)) << c.scheme;
        // The signature covers the whole file with only the area 36 to 664 zeroed, so the checksum
        // and type fields are part of the signed message.
        Bytes zeroed = out;
        std::fill(zeroed.begin() + 36, zeroed.begin() + 664, 0);
        EXPECT_TRUE(peer::verify(keys, files, c.digest, zeroed, signature, &ccm_text)) << c.scheme;
    }
}

TEST_F(PackWriter, TheChecksumFollowsTheImagesButNotTheSignature)
{
    TempDir keys;
    peer::KeyFiles files;
    sign_key_t key = {};
    load_key(keys, "ECC160r1", "SHA256", &files, &key);
    FileMap map = images({{"a", 100}});
    ASSERT_TRUE(pack(map, 2, 512, false, &key));
    Bytes first = read("p.bin");
    ASSERT_TRUE(pack(map, 2, 512, false, &key));
    Bytes second = read("p.bin");
    // ECDSA draws a fresh nonce on each run, so signatures of the same content differ.
    EXPECT_NE(slice(first, 36, 40), slice(second, 36, 40)) << "ECDSA signatures differ from run to run";
    // The checksum is the same across both runs, so it does not depend on the signature bytes.
    EXPECT_EQ(le32(first, 8), le32(second, 8));
    // Flipping one image byte must change the checksum.
    map["a"][0] ^= 1;
    ASSERT_TRUE(pack(map, 2, 512, false, &key));
    EXPECT_NE(le32(read("p.bin"), 8), le32(first, 8));
}

TEST_F(PackWriter, AKeyWithTheSmallIndexIsRefused)
{
    TempDir keys;
    peer::KeyFiles files;
    sign_key_t key = {};
    load_key(keys, "RSA1024", "SHA1", &files, &key);
    bool packed = true;
    // The small index has nowhere to hold a signature, so giving it a key makes the run fail.
    std::string text = console([&] { packed = pack(images({{"a", 10}, {"b", 10}}), 1, 512, false, &key); });
    EXPECT_FALSE(packed);
    EXPECT_NE(text.find("has no signature"), std::string::npos) << text;
    EXPECT_FALSE(exists("p.bin"));
}

TEST_F(PackWriter, AKeySerialNumberWithoutUrlSignsLocallyOrNotAtAll)
{
    // A serial number alone, with no URL and no key, gives an unsigned container.
    ASSERT_TRUE(PackBinaryFiles(package, {images({{"a", 10}}), path("p.bin"), 64, 2, false, nullptr, "SN-1", ""}));
    EXPECT_TRUE(all_bytes(read("p.bin"), 32, 664, 0));
}

TEST_F(PackWriter, FailuresLeaveAnExistingOutputAsItWas)
{
    // Each failure below meets an existing p.bin: one image under head version 1, alignment 0, and
    // an output in a folder that does not exist.
    write("p.bin", "old contents");
    EXPECT_FALSE(pack(images({{"a", 10}}), 1));
    EXPECT_FALSE(PackBinaryFiles(package, {images({{"a", 10}}), path("p.bin"), 0, 2, false, nullptr, "", ""}));
    EXPECT_FALSE(
        PackBinaryFiles(package, {images({{"a", 10}}), path("missing/p.bin"), 64, 2, false, nullptr, "", ""}));
    EXPECT_EQ(read("p.bin"), bytes_of("old contents"));
    // Only the old file remains; no partial or temporary file was added.
    EXPECT_EQ(listing(), std::vector<std::string>{"p.bin"});
}

// A writer's refusal is printed once, as one red line.
TEST_F(PackWriter, EachRefusalIsOneRedLinePrintedOnce)
{
    write("a.bin", random_bytes(100, 1));
    // A directory named like an input file, which the writers can't open as one.
    mkdir(path("dir.bin").c_str(), 0755);
    // A key marked RSA1024 and SHA1 whose private key is four junk bytes, so signing with it
    // fails.
    sign_key_t broken = {};
    broken.digest_type = DIGEST_SHA1;
    broken.signature_type = SIGNATURE_RSA1024;
    broken.private_key_len = 4;
    memcpy(broken.private_key, "junk", 4);
    struct Case {
        const char* what;
        std::function<bool()> run;
        std::string line;
    } cases[] = {
        {"head version below 0", [&] { return pack(images({{"a", 10}, {"b", 10}}), -1); },
         "Head version -1 is wrong, it must be 0 to 65535."},
        {"head version above 65535", [&] { return pack(images({{"a", 10}}), 0x10000); },
         "Head version 65536 is wrong, it must be 0 to 65535."},
        {"no output",
         [&] { return PackBinaryFiles(package, {images({{"a", 10}}), "", 64, 2, false, nullptr, "", ""}); },
         "No output file is named."},
        {"output in a missing folder",
         [&] {
             return PackBinaryFiles(package,
                                    {images({{"a", 10}}), path("missing/p.bin"), 64, 2, false, nullptr, "", ""});
         },
         "Can't write " + path("missing/p.bin") + ": "},
        {"unreadable input",
         [&] { return PackFileList({path("a.bin"), path("dir.bin")}, path("p.bin"), 64, 2, false, nullptr); },
         path("dir.bin") + " open failed."},
        {"plain pack of an unreadable input",
         [&] { return PackPlainFiles({path("a.bin"), path("dir.bin")}, path("p.bin"), 64); },
         path("dir.bin") + " open failed."},
        {"a key that does not sign", [&] { return pack(images({{"a", 10}}), 2, 64, false, &broken); },
         "Sign <" + path("p.bin") + "> failed."},
    };
    for (const Case& c : cases) {
        bool packed = true;
        ::testing::internal::CaptureStdout();
        packed = c.run();
        const std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(packed) << c.what;
        // A refusal starts with the red-on-black escape code and ends with a reset followed by
        // CRLF.
        const std::string red = "\033[40;31m" + c.line;
        const size_t at = text.find(red);
        ASSERT_NE(at, std::string::npos) << c.what << ": " << text;
        // Searching again from one past the first hit catches a second printing.
        EXPECT_EQ(text.find(red, at + 1), std::string::npos) << c.what << ": printed twice: " << text;
        EXPECT_NE(text.find("\033[0m\r\n", at), std::string::npos) << c.what;
        EXPECT_FALSE(exists("p.bin")) << c.what;
    }
}

// Entry names drop only the last extension, so fw.v2.bin becomes fw.v2, and a file without an
// extension keeps its whole name.
TEST_F(PackWriter, FileListNamesImagesAfterTheirFiles)
{
    write("x/fw.v2.bin", random_bytes(300, 1));
    write("y/boot", random_bytes(200, 2));
    ASSERT_TRUE(PackFileList({path("y/boot"), path("x/fw.v2.bin")}, path("p.bin"), 64, 2, false, nullptr));
    Bytes out = read("p.bin");
    EXPECT_EQ(entry(out, 0).name, "boot");
    EXPECT_EQ(entry(out, 1).name, "fw.v2");
    EXPECT_EQ(slice(out, entry(out, 1).offset, 300), random_bytes(300, 1));
}

TEST_F(PackWriter, FileListRefusesTwoFilesOfOneNameAndMissingFiles)
{
    write("a/boot.bin", random_bytes(300, 1));
    write("b/boot.img", random_bytes(300, 2));
    std::string text = console([&] {
        // boot.bin and boot.img both lose their extension and become boot, which would give two
        // entries of one name.
        EXPECT_FALSE(PackFileList({path("a/boot.bin"), path("b/boot.img")}, path("p.bin"), 64, 2, false, nullptr));
    });
    EXPECT_NE(text.find(path("a/boot.bin") + " and " + path("b/boot.img") + " are both named boot"),
              std::string::npos)
        << text;
    text = console([&] {
        EXPECT_FALSE(PackFileList({path("a/boot.bin"), path("none.bin")}, path("p.bin"), 64, 2, false, nullptr));
    });
    EXPECT_NE(text.find(path("none.bin") + " is not existed."), std::string::npos) << text;
    EXPECT_FALSE(exists("p.bin"));
}

TEST_F(PackWriter, PlainPackPatchesEachPaddedSizeAtOffset16)
{
    Bytes a = random_bytes(1000, 1), b = random_bytes(513, 2);
    write("a.bin", a);
    write("b.bin", b);
    // b (513 bytes) comes first, and at 512-byte alignment both b and a (1000 bytes) are padded to
    // 1024.
    ASSERT_TRUE(PackPlainFiles({path("b.bin"), path("a.bin")}, path("p.bin"), 512));
    Bytes out = read("p.bin");
    ASSERT_EQ(out.size(), 1024u + 1024);
    EXPECT_EQ(le32(out, 16), 1024u);
    EXPECT_EQ(le32(out, 1024 + 16), 1024u);
    Bytes expect_b = b;
    // The writer overwrites bytes 16 to 19 of each image with its padded size, 1024 = 0x400
    // little-endian; every other byte is copied unchanged.
    expect_b[16] = 0x00, expect_b[17] = 0x04, expect_b[18] = 0, expect_b[19] = 0;
    EXPECT_EQ(slice(out, 0, 513), expect_b);
    EXPECT_TRUE(all_bytes(out, 513, 1024, 0xFF));
    EXPECT_EQ(slice(out, 1024 + 20, 980), slice(a, 20, 980));
    EXPECT_EQ(slice(out, 1024, 16), slice(a, 0, 16));
}

TEST_F(PackWriter, PlainPackRefusals)
{
    write("a.bin", random_bytes(100, 1));
    // 19 bytes are one short of holding the size word at 16 to 19; exactly 20 is enough.
    write("short.bin", random_bytes(19, 2));
    write("twenty.bin", random_bytes(20, 3));
    struct Case {
        std::vector<std::string> inputs;
        const char* refusal;
    } cases[] = {
        {{"a.bin"}, "At least two files to pack."},
        {{"a.bin", "short.bin"}, "short.bin is shorter than 20 bytes"},
        {{"a.bin", "none.bin"}, "none.bin is not existed."},
        {{"a.bin", "twenty.bin"}, nullptr},
    };
    for (const Case& c : cases) {
        std::remove(path("p.bin").c_str());
        std::vector<std::string> paths;
        for (const std::string& name : c.inputs) paths.push_back(path(name));
        bool packed = true;
        std::string text = console([&] { packed = PackPlainFiles(paths, path("p.bin"), 16); });
        EXPECT_EQ(packed, c.refusal == nullptr) << text;
        EXPECT_EQ(exists("p.bin"), c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
    }
}

}  // namespace
