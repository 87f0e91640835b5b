// Signature block lengths, the ZEVO header search and the signed region of partition
// images, with every length read from an image checked against it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/bytes.h"
#include "image/compressed_image.h"
#include "image/xbsr_block.h"
#include "security/crypto_types.h"

namespace {

void put32(Bytes& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An unsigned image of `len` bytes whose ZEVO header sits at `pos`.
Bytes zevo_image(size_t len, size_t pos)
{
    Bytes b(len, 0x33);
    memcpy(b.data() + pos, "\x01\x02\x03\x04ZEVOZEVO", 12);
    return b;
}

TEST(XbsrBlock, SignatureLengthByScheme)
{
    struct Case {
        int digest;
        int signature;
        uint32_t length;
    } cases[] = {
        {DIGEST_SHA1, SIGNATURE_RSA1024, 20 + 128},    {DIGEST_SHA256, SIGNATURE_RSA2048, 32 + 256},
        {DIGEST_SHA256, SIGNATURE_ECC160R1, 32 + 40},  {DIGEST_SM3, SIGNATURE_SM2, 32 + 64},
        {DIGEST_SHA256, SIGNATURE_AES_128_CCM, 32 + 32}, {DIGEST_SHA1, SIGNATURE_AES_128_CCM, 20 + 20},
        {DIGEST_SHA1, SIGNATURE_ECC256, 20},            {DIGEST_NONE, SIGNATURE_NONE, 0},
    };
    for (const Case& c : cases) {
        uint8_t head[XBSR_HEAD_SIZE];
        xbsr_head(head, c.digest, c.signature);
        EXPECT_EQ(std::string(head, head + 4), "XBSR");
        EXPECT_EQ(head[6], 0);
        EXPECT_EQ(getSignatureLength(head), c.length) << c.digest << "/" << c.signature;
    }
    EXPECT_EQ(getSignatureLength(nullptr), 0u);
    EXPECT_FALSE(xbsr_supports_signature(SIGNATURE_ECC256));
    EXPECT_TRUE(xbsr_supports_signature(SIGNATURE_SM2));
}

TEST(XbsrBlock, SpecialPartitions)
{
    for (const char* name : {"imtb", "bmtb", "otp", "misc"}) EXPECT_TRUE(check_is_special_partition(name));
    for (const char* name : {"boot", "imtb1", "OTP", "", "mis"}) EXPECT_FALSE(check_is_special_partition(name));
}

TEST(XbsrBlock, HeaderSearch)
{
    size_t pos = 99;
    EXPECT_TRUE(find_image_header(zevo_image(100, 0), &pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_TRUE(find_image_header(zevo_image(100, 5), &pos));
    EXPECT_EQ(pos, 5u);
    EXPECT_TRUE(find_image_header(zevo_image(100, 31), &pos));
    EXPECT_EQ(pos, 31u);
    EXPECT_FALSE(find_image_header(zevo_image(100, 32), &pos));
    // Too short for the search window: no header, and nothing read beyond the image.
    EXPECT_FALSE(find_image_header(zevo_image(35, 0), &pos));
    EXPECT_FALSE(find_image_header(Bytes(), &pos));
    EXPECT_TRUE(find_image_header(zevo_image(36, 0), &pos));
}

TEST(XbsrBlock, SunxiWrapper)
{
    Bytes image = zevo_image(4096 + 200, 4096);
    memcpy(image.data(), "sunxi-package", 13);
    put32(image, 128, 4096);
    size_t pos = 0;
    EXPECT_TRUE(find_image_header(image, &pos));
    EXPECT_EQ(pos, 4096u);
    // Offsets outside the image, or a wrapper too short for its offset word.
    put32(image, 128, 0xFFFFFFF0u);
    EXPECT_FALSE(find_image_header(image, &pos));
    put32(image, 128, static_cast<uint32_t>(image.size() - 10));
    EXPECT_FALSE(find_image_header(image, &pos));
    Bytes stub(130, 0);
    memcpy(stub.data(), "sunxi-package", 13);
    EXPECT_FALSE(find_image_header(stub, &pos));
    // The wrapped image lies behind the offset word: an offset into the wrapper's first
    // 132 bytes, whose word signing would overwrite or cut, gives no header.
    Bytes early = zevo_image(300, 20);
    memcpy(early.data(), "sunxi-package", 13);
    put32(early, 128, 0);
    EXPECT_FALSE(find_image_header(early, &pos));
    Bytes behind = zevo_image(300, 132);
    memcpy(behind.data(), "sunxi-package", 13);
    put32(behind, 128, 131);
    EXPECT_FALSE(find_image_header(behind, &pos));
    put32(behind, 128, 132);
    EXPECT_TRUE(find_image_header(behind, &pos));
    EXPECT_EQ(pos, 132u);
}

TEST(XbsrBlock, SignedRegionOfZevoImages)
{
    signed_region_t r;
    ASSERT_TRUE(locate_signed_region(zevo_image(100, 5), &r));
    EXPECT_FALSE(r.compressed);
    EXPECT_FALSE(r.was_signed);
    EXPECT_EQ(r.header_pos, 5u);
    EXPECT_EQ(r.start, 17u);
    EXPECT_EQ(r.length, 83u);

    Bytes signed_image = zevo_image(200, 0);
    put32(signed_image, 8, 100);
    ASSERT_TRUE(locate_signed_region(signed_image, &r));
    EXPECT_TRUE(r.was_signed);
    EXPECT_EQ(r.length, 100u);
    EXPECT_EQ(r.end(), 112u);

    put32(signed_image, 8, 189);
    Status beyond = locate_signed_region(signed_image, &r);
    EXPECT_FALSE(beyond);
    EXPECT_NE(beyond.reason.find("189"), std::string::npos);
    put32(signed_image, 8, 188);
    EXPECT_TRUE(locate_signed_region(signed_image, &r));

    Status no_header = locate_signed_region(Bytes(100, 0), &r);
    EXPECT_FALSE(no_header);
    EXPECT_NE(no_header.reason.find("ZEVO"), std::string::npos);
}

TEST(XbsrBlock, SignedRegionOfCompressedImages)
{
    Bytes image(20 + 50 + 148, 0xAB);
    imcp_write_header(image.data(), 1000, 50);
    signed_region_t r;
    ASSERT_TRUE(locate_signed_region(image, &r));
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.start, 0u);
    EXPECT_EQ(r.length, 70u);

    imcp_write_header(image.data(), 1000, static_cast<uint32_t>(image.size() - 19));
    EXPECT_FALSE(locate_signed_region(image, &r));
    Bytes stub = {'I', 'M', 'C', 'P', 0, 0};
    EXPECT_FALSE(locate_signed_region(stub, &r));
}

TEST(CompressedImage, HeaderLayout)
{
    uint8_t h[IMCP_HEADER_SIZE];
    imcp_write_header(h, 0x01020304, 0x0A0B0C0D);
    const uint8_t expected[IMCP_HEADER_SIZE] = {'I', 'M', 'C', 'P', 0, 0, 1, 0, 20, 0, 0, 0,
                                                4,   3,   2,   1,   0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(memcmp(h, expected, sizeof(h)), 0);
    imcp_header_t parsed;
    Bytes image(h, h + IMCP_HEADER_SIZE);
    EXPECT_FALSE(imcp_read_header(image.data(), image.size(), &parsed));  // stream missing
    imcp_write_header(image.data(), 5, 0);
    ASSERT_TRUE(imcp_read_header(image.data(), image.size(), &parsed));
    EXPECT_EQ(parsed.uncompressed_size, 5u);
    EXPECT_EQ(parsed.compressed_size, 0u);
    EXPECT_EQ(parsed.version, IMCP_VERSION);
    EXPECT_FALSE(is_imcp_image(image.data(), 3));
}

}  // namespace
