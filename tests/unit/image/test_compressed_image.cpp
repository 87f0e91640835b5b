// IMCP images made by the package round-trip through liblzo2 itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/compressed_image.h"
#include "unit/image/image_readers.h"
#include "unit/support/bytes.h"

namespace {

Bytes compressible(size_t len)
{
    Bytes b(len);
    for (size_t i = 0; i < len; i++) b[i] = static_cast<uint8_t>((i / 16) % 7 == 0 ? i : 0x5A);
    return b;
}

TEST(CompressedImage, CompressRoundTripsThroughLiblzo2)
{
    const Bytes original = compressible(10000);
    Bytes buf = original;
    uint32_t out_len = 0;
    // compress works in place. The capacity here equals the input length, 10000, and on success
    // the buffer starts with out_len bytes of header and stream.
    ASSERT_TRUE(compress(buf.data(), 10000, 10000, &out_len));
    buf.resize(out_len);
    EXPECT_TRUE(check_is_compressed_img(buf.data(), buf.size()));
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "IMCP");
    // The header is 20 bytes: the version word at 4, the header size at 8, the original length at
    // 12 and the stream length at 16. Header plus stream make up out_len.
    EXPECT_EQ(le32(buf, 4), 0x00010000u);
    EXPECT_EQ(le32(buf, 8), 20u);
    EXPECT_EQ(le32(buf, 12), 10000u);
    EXPECT_EQ(le32(buf, 16) + 20, out_len);
    EXPECT_EQ(lzo_decode(buf), original);
    // decompress takes the expected original first and the stream after it, and succeeds only when
    // they match exactly.
    EXPECT_TRUE(decompress(original.data(), 10000, buf.data() + 20, le32(buf, 16)));
}

TEST(CompressedImage, IncompressibleImageStaysAsItWas)
{
    const Bytes original = random_bytes(4096, 7);
    Bytes buf = original;
    uint32_t out_len = 12345;
    // Random bytes do not shrink, so compress refuses, and neither the buffer nor the 12345
    // sentinel in out_len is touched.
    EXPECT_FALSE(compress(buf.data(), 4096, 4096, &out_len));
    EXPECT_EQ(buf, original);
    EXPECT_EQ(out_len, 12345u);
    EXPECT_FALSE(check_is_compressed_img(buf.data(), buf.size()));
}

TEST(CompressedImage, TooLittleRoomLeavesTheBufferUnchanged)
{
    const Bytes original = compressible(2000);
    Bytes probe = original;
    uint32_t full_len = 0;
    ASSERT_TRUE(compress(probe.data(), 2000, 2000, &full_len));
    Bytes buf = original;
    uint32_t out_len = 0;
    // A capacity one byte short of what the output needs fails without writing. Exactly full_len
    // is enough.
    EXPECT_FALSE(compress(buf.data(), 2000, full_len - 1, &out_len));
    EXPECT_EQ(buf, original);
    EXPECT_TRUE(compress(buf.data(), 2000, full_len, &out_len));
    EXPECT_EQ(out_len, full_len);
}

TEST(CompressedImage, BadArgumentsAndWrongStreams)
{
    uint32_t out_len = 0;
    uint8_t byte = 0;
    // A null buffer, a zero length, a zero capacity and a null out_len are each refused.
    EXPECT_FALSE(compress(nullptr, 10, 10, &out_len));
    EXPECT_FALSE(compress(&byte, 0, 10, &out_len));
    EXPECT_FALSE(compress(&byte, 1, 0, &out_len));
    EXPECT_FALSE(compress(&byte, 1, 1, nullptr));

    const Bytes original = compressible(3000);
    Bytes buf = original;
    ASSERT_TRUE(compress(buf.data(), 3000, 3000, &out_len));
    const uint8_t* stream = buf.data() + 20;
    uint32_t stream_len = out_len - 20;
    // One byte more or less than the stream yields, other bytes, a broken stream.
    EXPECT_FALSE(decompress(original.data(), 2999, stream, stream_len));
    Bytes longer = original;
    longer.push_back(0);
    EXPECT_FALSE(decompress(longer.data(), 3001, stream, stream_len));
    Bytes other = original;
    other[1500] ^= 1;
    EXPECT_FALSE(decompress(other.data(), 3000, stream, stream_len));
    EXPECT_FALSE(decompress(original.data(), 3000, stream, stream_len / 2));
    // Three bytes cannot even hold the 4-byte magic.
    EXPECT_FALSE(check_is_compressed_img(buf.data(), 3));
    EXPECT_FALSE(check_is_compressed_img(nullptr, 0));
}

}  // namespace
