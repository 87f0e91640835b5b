/*
 * Tests for version-4 MTB generation, covering four paths: a standalone block from
 * generate_mtb_v4_img, a boot manifest from generate_bmtb_v4, an image manifest from
 * generate_imtb_v4, and exact-name partition lookup. Each result is checked byte by byte at fixed
 * offsets. Each signature is checked with OpenSSL over what the code signs: the 64-byte block head
 * followed by the image digest, or the manifest's first 152 bytes. Every call runs inside a stdout
 * capture, so log lines can be matched or kept out of the test output.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mtb_tables_fixture.h"
#include "security/key_request.h"
#include "security/mtb_v4.h"
#include "unit/support/openssl_peer.h"

using namespace tables_test;

namespace {

// Fixture for standalone blocks. block_of fills in the same request each time, so
// expect_block_head can check every header field against fixed values.
class MtbV4 : public TablesTest {
protected:
    // Image of 5000 bytes to be signed; expect_block_head checks that the block records this
    // length at offset 48.
    std::vector<uint8_t> image = random_bytes(5000, 0x5C);

    // Generates a standalone block; the block in `block` on success.
    int block_of(int digest, int signature, const std::vector<uint8_t>& priv, const std::vector<uint8_t>& pub,
                 std::vector<uint8_t>& block, const aes_ccm_param* ccm = nullptr, uint32_t capacity = MTB_V4_BLOCK_MAX)
    {
        // Filling with 0xEE means the zero bytes checked at offsets 16, 17 and 52..63 must have
        // been written by the generator. They cannot be left over from the buffer.
        block.assign(MTB_V4_BLOCK_MAX, 0xEE);
        uint32_t len = 0;
        // The captured text is thrown away at the matching GetCapturedStdout. This only keeps log
        // lines out of the test output.
        testing::internal::CaptureStdout();
        mtb_v4_img_request_t req;
        req.img_name = "firmware_a";
        // The public key is passed as nullptr when the vector is empty, so RSA cases can omit it.
        // The ccm pointer is only needed by the AES_128_CCM scheme.
        req.key = {digest, signature, priv.data(), static_cast<uint32_t>(priv.size()),
                   pub.empty() ? nullptr : pub.data(), static_cast<uint32_t>(pub.size()), ccm};
        req.dev_type = 18;
        req.offset = 0x4000;
        req.run_dev_type = 2;
        req.run_offset = 0x80;
        // The capacity can be set below MTB_V4_BLOCK_MAX to test the too-small-buffer refusal.
        int rc = generate_mtb_v4_img(req, image.data(), static_cast<uint32_t>(image.size()), block.data(), capacity,
                                     &len);
        testing::internal::GetCapturedStdout();
        // The block is trimmed only on success. On failure it keeps its full MTB_V4_BLOCK_MAX
        // size.
        if (rc == 0) block.resize(len);
        return rc;
    }

    // Checks the 64-byte head that comes before the signature. It starts with the magic "TrBt" and
    // version 4. Digest and signature types follow at 10 and 12, then the total length at 14 and
    // the length minus 16 at 20. The name is cut to 8 bytes ("firmware_a" becomes "firmware"). Run
    // offset and run device type come next, then load offset and device type, then image size,
    // then zero padding up to 64. For example, RSA2048 gives sig_len 256, so the block is 320
    // bytes, offset 14 holds 320 and offset 20 holds 304.
    void expect_block_head(const std::vector<uint8_t>& b, int digest, int signature, uint32_t sig_len)
    {
        ASSERT_EQ(b.size(), 64u + sig_len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), "TrBt");
        EXPECT_EQ(le16(&b[4]), 4);
        EXPECT_EQ(le16(&b[8]), 1);
        EXPECT_EQ(le16(&b[10]), digest);
        EXPECT_EQ(le16(&b[12]), signature);
        EXPECT_EQ(le16(&b[14]), 64 + sig_len);
        EXPECT_EQ(b[16], 0);
        EXPECT_EQ(b[17], 0);
        EXPECT_EQ(le32(&b[20]), 48 + sig_len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24]), 8), "firmware");
        EXPECT_EQ(le32(&b[32]), 0x80u);
        EXPECT_EQ(b[38], 2);
        EXPECT_EQ(le32(&b[40]), 0x4000u);
        EXPECT_EQ(b[46], 18);
        EXPECT_EQ(le32(&b[48]), 5000u);
        EXPECT_EQ(slice(&b[52], 12), std::vector<uint8_t>(12, 0));
    }
};

// Builds one block per supported scheme and digest pair, then asks an independent OpenSSL peer to
// verify the signature over the head plus the image digest.
TEST_F(MtbV4, EverySchemeVerifiesWithOpenssl)
{
    const TestKeys& k = test_keys();
    KeyFileSet files;
    key_material_t ec;
    // load_key turns the ECC key files into raw private and public bytes, which are what the
    // generator takes for signature type 4.
    ASSERT_TRUE(load_key({"ECC160r1", k.ec160(), k.ec160_pub(), false}, files, &ec).ok());
    const Bytes& ec_priv = ec.private_key;
    const Bytes& ec_pub = ec.public_key;
    // The SM2 public key is passed as its raw point. That point is the last 65 bytes of the DER
    // SubjectPublicKeyInfo, i.e. the uncompressed 04||X||Y form.
    openssl("pkey -pubin -in " + k.sm2_pub() + " -outform DER -out sm2.der");
    Bytes der = read("sm2.der");
    ASSERT_GE(der.size(), 65u);
    Bytes sm2_point(der.end() - 65, der.end());
    // The OpenSSL peer reads the CCM key from this file. It holds the same 16 bytes as the
    // AES_128_CCM case's private key.
    write("ccm.hex", bytes_of("000102030405060708090a0b0c0d0e0f"));
    // CCM settings: a 12-byte nonce, 4 bytes of AAD and a 16-byte tag. ccm_text gives the peer the
    // same values as text, so both sides must be edited together.
    aes_ccm_param ccm;
    memset(&ccm, 0, sizeof(ccm));
    memcpy(ccm.iv, from_hex("a0a1a2a3a4a5a6a7a8a9aaab").data(), 12);
    ccm.iv_len = 12;
    memcpy(ccm.aad, from_hex("01020304").data(), 4);
    ccm.aad_len = 4;
    ccm.tag_len = 16;
    openssl_peer::CcmText ccm_text = {"a0a1a2a3a4a5a6a7a8a9aaab", "01020304", "16"};
    // Each case pairs the raw key bytes given to the generator with the key files given to the
    // peer, plus the expected signature length.
    struct Case {
        const char* scheme;
        int signature;
        const char* digest;
        int digest_type;
        Bytes priv;
        Bytes pub;
        std::string priv_file;
        std::string pub_file;
        uint32_t sig_len;
    } cases[] = {
        {"RSA1024", 1, "SHA1", 1, pem_with_nul(k.rsa1024()), {}, k.rsa1024(), k.rsa1024_pub(), 128},
        {"RSA1024", 1, "SHA256", 4, pem_with_nul(k.rsa1024()), {}, k.rsa1024(), k.rsa1024_pub(), 128},
        {"RSA2048", 2, "SHA256", 4, pem_with_nul(k.rsa2048()), openssl_peer::rsa_modulus(k.rsa2048()), k.rsa2048(), k.rsa2048_pub(), 256},
        {"ECC160r1", 4, "SHA256", 4, ec_priv, ec_pub, k.ec160(), k.ec160_pub(), 40},
        {"SM2", 5, "SHA256", 4, pem_with_nul(k.sm2()), sm2_point, k.sm2(), k.sm2_pub(), 64},
        {"AES_128_CCM", 10, "SHA256", 4, from_hex("000102030405060708090a0b0c0d0e0f"), {}, path("ccm.hex"), "", 32},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.digest);
        std::vector<uint8_t> block;
        ASSERT_EQ(block_of(c.digest_type, c.signature, c.priv, c.pub, block, &ccm), 0);
        expect_block_head(block, c.digest_type, c.signature, c.sig_len);
        // Digest type 1 is checked with SHA-1 and every other type here with SHA-256.
        std::string name = c.digest_type == 1 ? "sha1" : "sha256";
        Bytes signed_data = concat(slice(block.data(), 64), openssl_digest(name, image));
        openssl_peer::KeyFiles files = {c.scheme, c.priv_file, c.pub_file};
        // The signature is the sig_len bytes right after the 64-byte head.
        EXPECT_TRUE(openssl_peer::verify(tmp, files, c.digest, signed_data, slice(block.data() + 64, c.sig_len), &ccm_text));
    }
}

// Each refusal returns an error code and writes no block.
TEST_F(MtbV4, BlockResultsAndRefusals)
{
    std::vector<uint8_t> pem = pem_with_nul(test_keys().rsa1024());
    std::vector<uint8_t> block;
    // Digest type 0 and signature type 0 each get their own error code. The other refusals return
    // -1.
    EXPECT_EQ(block_of(0, 1, pem, {}, block), kMtbNoDigestType);
    EXPECT_EQ(block_of(1, 0, pem, {}, block), kMtbNoSignatureType);
    EXPECT_EQ(block_of(1, 3, pem, {}, block), -1);        // ECC256 has no signer
    EXPECT_EQ(block_of(1, 2, pem, {}, block), -1);        // a 1024-bit key for RSA2048
    // An RSA1024 block needs 64 + 128 = 192 bytes, so a capacity of 191 is one byte short.
    EXPECT_EQ(block_of(1, 1, pem, {}, block, nullptr, 191), -1);
    EXPECT_EQ(block_of(4, 10, std::vector<uint8_t>(16, 7), {}, block), -1);  // CCM without parameters
    // len starts at 77 so the test can show that a refused version-3 request leaves the output
    // length untouched.
    uint32_t len = 77;
    mtb_v4_img_request_t version3;
    version3.img_name = "x";
    version3.version = 3;
    version3.key = {1, 1, pem.data(), static_cast<uint32_t>(pem.size())};
    version3.dev_type = 3;
    version3.run_dev_type = 3;
    EXPECT_EQ(generate_mtb_v4_img(version3, image.data(), 10, block.data(), 320, &len), -1);
    EXPECT_EQ(len, 77u);
}

// With debug on, the request fields are printed and the key appears only inside brackets. The PEM
// label text must never reach stdout.
TEST_F(MtbV4, DebugLinesNeverShowThePrivateKey)
{
    std::vector<uint8_t> pem = pem_with_nul(test_keys().rsa1024());
    std::vector<uint8_t> block(MTB_V4_BLOCK_MAX);
    uint32_t len = 0;
    testing::internal::CaptureStdout();
    mtb_v4_img_request_t req;
    req.img_name = "img";
    req.key = {1, 1, pem.data(), static_cast<uint32_t>(pem.size())};
    req.dev_type = 3;
    req.offset = 16;
    req.run_dev_type = 3;
    req.run_offset = 16;
    req.debug = true;
    ASSERT_EQ(generate_mtb_v4_img(req, image.data(), 100, block.data(), MTB_V4_BLOCK_MAX, &len), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("img_name:img\nversion:4\ndigest_type:1\nsignature_type:1\nprivate_key:["), std::string::npos);
    EXPECT_EQ(out.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(out.find("\n----------------------------\n"), std::string::npos);
}

// The fixture table holds three partitions on one NOR storage: bootx at index 0, boot at index 1
// and imtb at index 2. Tests edit partitions[1] and partitions[2] by these positions.
class MtbV4Tables : public TablesTest {
protected:
    void SetUp() override
    {
        TablesTest::SetUp();
        ASSERT_TRUE(t.load_keys(path("def_otp.pub")));
        boot = random_bytes(4000, 0x61);
        // boot lies at 0x18004000, 0x4000 above this storage's 0x18000000 base, and the boot
        // manifest records it as offset 0x4000.
        storage_info_t nor = storage(1, 0x18000000, 0x20000000);
        // bootx comes first and starts with "boot", so a prefix match would pick the wrong
        // partition.
        t.add("bootx", 0x18020000, 0x1000, 0x18020000, random_bytes(16, 1), nor);
        t.add("boot", 0x18004000, 0x10000, 0x18004000, boot, nor);
        t.add("imtb", 0x18000000, 0x2000, 0x18000000, {}, nor);
        rsa1024 = test_keys().rsa1024();
        rsa2048 = test_keys().rsa2048();
    }

    // len starts at 99 and out is resized to it even on failure. The refusal tests expect an empty
    // vector, so a failed call must set len to 0.
    int bmtb(const sign_key_t* key, std::vector<uint8_t>& out, const char* url = nullptr, std::string* text = nullptr)
    {
        out.assign(MTB_V4_BLOCK_MAX, 0);
        uint32_t len = 99;
        testing::internal::CaptureStdout();
        int rc = generate_bmtb_v4(4, t.table.get(), out.data(), MTB_V4_BLOCK_MAX, &len, url, &t.keys, key);
        std::string s = testing::internal::GetCapturedStdout();
        if (text != nullptr) *text = s;
        out.resize(len);
        return rc;
    }

    int imtb(const sign_key_t* key, const char* name, std::vector<uint8_t>& out, std::string* text = nullptr)
    {
        out.assign(4096, 0);
        uint32_t len = 99;
        testing::internal::CaptureStdout();
        int rc = generate_imtb_v4(4, name, t.table.get(), out.data(), 4096, &len, nullptr, &t.keys, key);
        std::string s = testing::internal::GetCapturedStdout();
        if (text != nullptr) *text = s;
        out.resize(len);
        return rc;
    }

    // Computes CRC-32 with Python's zlib, giving a reference the manifest's CRC field can be
    // compared against.
    uint32_t python_crc32(const std::vector<uint8_t>& data)
    {
        write("crc.bin", data);
        std::string out;
        run_command("python3 -c \"import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))\" " + path("crc.bin"), &out);
        return static_cast<uint32_t>(std::stoul(out));
    }

    MtbTables t;
    std::vector<uint8_t> boot;
    std::string rsa1024;
    std::string rsa2048;
};

// An RSA1024 boot manifest is 64 + 128 = 192 bytes. Unlike a standalone block, it holds 0 at
// offset 20 and 0x30 at offset 17.
TEST_F(MtbV4Tables, BootMtbFollowsTheExactBootPartition)
{
    auto key = make_sign_key("mkey", 1, 1, pem_with_nul(rsa1024));
    std::vector<uint8_t> b;
    ASSERT_EQ(bmtb(key.get(), b), 0);
    ASSERT_EQ(b.size(), 192u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), "TrBt");
    EXPECT_EQ(le16(&b[10]), 1);
    EXPECT_EQ(le16(&b[12]), 1);
    EXPECT_EQ(le16(&b[14]), 192);
    EXPECT_EQ(b[17], 0x30);
    EXPECT_EQ(le32(&b[20]), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "boot");
    EXPECT_EQ(le32(&b[32]), 0x4000u);  // loads where it lies: run_offset = offset
    EXPECT_EQ(b[38], 3);
    EXPECT_EQ(le32(&b[40]), 0x4000u);
    EXPECT_EQ(b[46], 3);
    EXPECT_EQ(le32(&b[48]), 4000u);
    EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", concat(slice(b.data(), 64), openssl_digest("sha1", boot)),
                                 slice(b.data() + 64, 128)));

    // Moving the load address to 0x20001000 changes the recorded run offset to 0x1000, while the
    // load offset stays 0x4000.
    t.table->partitions[1].load_addr = 0x20001000;
    auto big = make_sign_key("mkey", 4, 2, pem_with_nul(rsa2048));
    ASSERT_EQ(bmtb(big.get(), b), 0);
    ASSERT_EQ(b.size(), 320u);
    EXPECT_EQ(le16(&b[14]), 320);
    EXPECT_EQ(le32(&b[32]), 0x1000u);
    EXPECT_TRUE(openssl_verifies(test_keys().rsa2048_pub(), "sha256", concat(slice(b.data(), 64), openssl_digest("sha256", boot)),
                                 slice(b.data() + 64, 256)));
}

// This key has no private PEM; the signature verifies against def_otp.pub. The URL points at port
// 1 and is never needed, so no serial means no network signing.
TEST_F(MtbV4Tables, BootMtbWithAUrlAndNoSerialUsesTheBuiltInKey)
{
    auto key = make_sign_key("def_otp", 1, 1);
    std::vector<uint8_t> b;
    ASSERT_EQ(bmtb(key.get(), b, "http://127.0.0.1:1/unused"), 0);
    EXPECT_TRUE(openssl_verifies(path("def_otp.pub"), "sha1", concat(slice(b.data(), 64), openssl_digest("sha1", boot)),
                                 slice(b.data() + 64, 128)));
}

// Each unsupported key setup fails with -1, an empty manifest and a specific log line.
TEST_F(MtbV4Tables, BootMtbRefusals)
{
    struct Case {
        const char* what;
        int digest;
        int signature;
        const char* line;
    } cases[] = {
        {"ECC key", 1, 4, "Not support yet!\n"},
        {"no key type", 0, 0, "Not support yet!\n"},
        {"digest the table cannot carry", 5, 1, "Not support yet!\n"},
        {"key of the wrong size", 1, 2, "ZVTB E mbed_signature \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = make_sign_key("k", c.digest, c.signature, pem_with_nul(rsa1024));
        std::vector<uint8_t> b;
        std::string text;
        EXPECT_EQ(bmtb(key.get(), b, nullptr, &text), -1);
        EXPECT_TRUE(b.empty());
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    auto key = make_sign_key("k", 1, 1, pem_with_nul(rsa1024));
    std::vector<uint8_t> b;
    std::string text;
    // The three refusals below each need boot to have image data, an exact name and an address
    // inside its storage. Each is restored before the next is tried.
    t.table->partitions[1].img = nullptr;
    EXPECT_EQ(bmtb(key.get(), b, nullptr, &text), -1);
    EXPECT_NE(text.find("ZVTB E boot partition no data \r\n"), std::string::npos);
    strcpy(t.table->partitions[1].name, "boot2");
    EXPECT_EQ(bmtb(key.get(), b, nullptr, &text), -1);
    // After the rename, only bootx and boot2 exist. Neither matches "boot" exactly, so lookup
    // fails with two lines.
    EXPECT_NE(text.find("ZVTB E not find partion:boot \r\nZVTB E not find boot partion \r\n"), std::string::npos);
    strcpy(t.table->partitions[1].name, "boot");
    t.table->partitions[1].address = 0x17000000;  // below its storage
    EXPECT_EQ(bmtb(key.get(), b, nullptr, &text), -1);
}

// The table is rebuilt on eMMC storage with an imtb record and a rootfs record. The manifest is
// then 88 header bytes, two 32-byte records, a 4-byte CRC and the signature: 88 + 64 + 4 + 128 =
// 284.
TEST_F(MtbV4Tables, ImageMtbLayoutCrcAndSignature)
{
    t.table->count = 0;
    t.info->img_num = 0;
    storage_info_t emmc = storage(4, 0x0, 0x0, 1, 2, true);
    std::vector<uint8_t> small = random_bytes(700, 3);
    t.add("imtb", 0x4000, 1000, 0x4000, {}, emmc);
    t.add("rootfs", 0x100000, 33554432, 0x80000000, small, emmc).preload_size = 0x200;
    auto key = make_sign_key("mkey1234x", 1, 1, pem_with_nul(rsa1024));
    std::vector<uint8_t> m;
    ASSERT_EQ(imtb(key.get(), "product name", m), 0);
    ASSERT_EQ(m.size(), 284u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), 4), "QrBt");
    EXPECT_EQ(le16(&m[4]), 4);
    EXPECT_EQ(le16(&m[8]), 1);
    EXPECT_EQ(le16(&m[10]), 1);
    // The key name is cut to 8 bytes: "mkey1234x" is stored as "mkey1234".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[12]), 8), "mkey1234");
    EXPECT_EQ(le16(&m[20]), 2);
    EXPECT_EQ(le16(&m[22]), 284);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[24])), "product name");
    const uint8_t* r0 = &m[88];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r0)), "imtb");
    EXPECT_EQ(r0[8], 1);
    EXPECT_EQ(r0[9], 4);
    EXPECT_EQ(r0[10], 0x12);
    EXPECT_EQ(slice(r0 + 16, 4), (std::vector<uint8_t>{0, 0, 2, 0}));
    // The imtb address is stored in 512-byte sectors: 0x4000 / 512 = 32.
    EXPECT_EQ(le32(r0 + 20), 0x4000u / 512);
    EXPECT_EQ(le32(r0 + 28), 1000u);  // the imtb record gives its partition size
    const uint8_t* r1 = &m[120];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1)), "rootfs");
    EXPECT_EQ(le32(r1 + 12), 0x200u);
    EXPECT_EQ(slice(r1 + 16, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(le32(r1 + 24), 0x80000000u);
    EXPECT_EQ(le32(r1 + 28), 700u);
    // The CRC covers the first 152 bytes and is stored big-endian at 152. The signature at 156
    // covers the same 152 bytes but not the CRC.
    uint32_t crc = python_crc32(slice(m.data(), 152));
    EXPECT_EQ(slice(&m[152], 4), (std::vector<uint8_t>{static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                                       static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}));
    EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", slice(m.data(), 152), slice(&m[156], 128)));

    // With RSA2048 and SHA-256 the manifest grows to 152 + 4 + 256 = 412 bytes. A null product
    // name is also accepted.
    auto big = make_sign_key("k2", 4, 2, pem_with_nul(rsa2048));
    ASSERT_EQ(imtb(big.get(), nullptr, m), 0);
    ASSERT_EQ(m.size(), 152u + 4 + 256);
    EXPECT_EQ(le16(&m[22]), 412);
    EXPECT_TRUE(openssl_verifies(test_keys().rsa2048_pub(), "sha256", slice(m.data(), 152), slice(&m[156], 256)));
}

// A 64-byte name fills the field with no terminator. A 65-byte name is cut to 63 bytes plus a NUL.
TEST_F(MtbV4Tables, ImageMtbNameText)
{
    auto key = make_sign_key("k", 1, 1, pem_with_nul(rsa1024));
    std::string name64(64, 'n');
    std::string name65 = name64 + "x";
    std::vector<uint8_t> m;
    ASSERT_EQ(imtb(key.get(), name64.c_str(), m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[24]), 64), name64);
    ASSERT_EQ(imtb(key.get(), name65.c_str(), m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[24]), 64), std::string(63, 'n') + '\0');
}

TEST_F(MtbV4Tables, ImageMtbRefusals)
{
    std::vector<uint8_t> m;
    std::string text;
    auto ecc = make_sign_key("k", 1, 4);
    EXPECT_EQ(imtb(ecc.get(), "x", m, &text), -1);
    EXPECT_TRUE(m.empty());
    EXPECT_NE(text.find("Not support yet!\n"), std::string::npos);
    EXPECT_EQ(imtb(nullptr, "x", m), -1);
    auto key = make_sign_key("k", 1, 1, pem_with_nul(rsa1024));
    std::vector<uint8_t> small(200);
    uint32_t len = 5;
    // The 200-byte buffer is smaller than the 284 bytes needed, so the call fails and len is reset
    // to 0 from 5.
    EXPECT_EQ(generate_imtb_v4(4, "x", t.table.get(), small.data(), 200, &len, nullptr, &t.keys, key.get()), -1);
    EXPECT_EQ(len, 0u);
    // Renaming the imtb partition leaves no partition named exactly "imtb", so the manifest cannot
    // be placed.
    strcpy(t.table->partitions[2].name, "imtb0");
    EXPECT_EQ(imtb(key.get(), "x", m, &text), -1);
    EXPECT_NE(text.find("ZVTB E not find [imtb] partion \r\n"), std::string::npos);
}

// Lookup needs an exact name match. "boot" resolves to index 1, not to "bootx" at index 0.
// "bootloader" is 10 characters and is reported as cut to 8 bytes, yet it still finds nothing.
TEST(MtbV4Lookup, ExactNamesOnly)
{
    MtbTables t;
    t.add("bootx", 0, 16, 0);
    t.add("boot", 16, 16, 16);
    int index = -1;
    EXPECT_EQ(find_part_by_name("boot", &index, t.table.get()), 0);
    EXPECT_EQ(index, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(find_part_by_name("boo", &index, t.table.get()), -1);
    EXPECT_EQ(find_part_by_name("bootloader", &index, t.table.get()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZVTB E not find partion:boo \r\n"
              "ZVTB I img_name_len:10,img_name:bootloader will cutoff 8byte \r\n"
              "ZVTB E not find partion:bootloader \r\n");
}

}  // namespace
