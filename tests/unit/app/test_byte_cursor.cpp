// The bounded reader: every read checked, the first failure sticky.
#include <gtest/gtest.h>

#include "app/byte_cursor.h"

namespace {

// Eight number bytes for the little-endian reads, then "ab", a NUL and "c", so that text reads can
// show where text stops.
const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 0, 'c'};

TEST(ByteCursor, ReadsLittleEndianValues)
{
    ByteCursor c(kBytes);
    EXPECT_EQ(c.u8(), 0x01);
    EXPECT_EQ(c.u16le(), 0x0302);
    c.seek(0);
    EXPECT_EQ(c.u32le(), 0x04030201u);
    c.seek(0);
    EXPECT_EQ(c.u64le(), 0x0807060504030201ull);
    // After u64le the cursor sits at 8, and text(4) takes 'a', 'b', NUL, 'c': the result ends at
    // the NUL, yet all four bytes are consumed, which leaves the cursor at 12, the end.
    EXPECT_EQ(c.text(4), "ab");
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.at_end());
}

TEST(ByteCursor, FailureIsStickyAndMovesNothing)
{
    ByteCursor c(kBytes);
    // Two bytes remain after this, so the four-byte read below fails, returns 0 and leaves pos at
    // 10.
    c.skip(10);
    EXPECT_EQ(c.u32le(), 0u);
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.pos(), 10u);
    EXPECT_EQ(c.u8(), 0);  // a byte remains, but the cursor stays failed
    EXPECT_EQ(c.take(1), nullptr);
    EXPECT_FALSE(c.seek(0));
}

TEST(ByteCursor, ExpectedBytesMatchOrFail)
{
    struct Case {
        const char* bytes;
        size_t len;
        bool ok;
    } cases[] = {
        {"\x01\x02", 2, true},
        {"\x01\x03", 2, false},
        {"", 0, true},
        {"\x01\x02\x03\x04\x05\x06\x07\x08" "ab\0c!", 13, false},  // one byte beyond the span
    };
    // Each case runs on a fresh cursor: the empty expectation matches, and the 13-byte one fails
    // because the span holds only 12.
    for (const Case& k : cases) {
        ByteCursor c(kBytes);
        EXPECT_EQ(c.expect(k.bytes, k.len), k.ok) << k.len;
        EXPECT_EQ(c.ok(), k.ok) << k.len;
    }
    ByteCursor probe(kBytes);
    // The copy has its own position and failure flag.
    ByteCursor copy = probe;
    EXPECT_FALSE(copy.expect("x", 1));
    EXPECT_TRUE(probe.ok());  // a probe on a copy leaves the original as it was
    EXPECT_EQ(probe.u8(), 0x01);
}

TEST(ByteCursor, SubCursorIsBoundedByItsLength)
{
    ByteCursor c(kBytes);
    // sub(3) moves the parent past three bytes, and the child can read only those; its second
    // u16le needs two bytes with one left, so it fails alone. Then sub(100) with nine bytes left
    // fails the parent.
    ByteCursor s = c.sub(3);
    EXPECT_EQ(c.pos(), 3u);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.u16le(), 0x0201);
    EXPECT_EQ(s.u16le(), 0);
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(c.ok());
    EXPECT_FALSE(c.sub(100).ok());
    EXPECT_FALSE(c.ok());
}

TEST(ByteCursor, HugeLengthsDoNotWrap)
{
    ByteCursor c(kBytes);
    c.skip(4);
    // pos 4 plus SIZE_MAX would wrap to a small number, so the check has to compare against what
    // remains.
    EXPECT_FALSE(c.has(SIZE_MAX));
    EXPECT_EQ(c.take(SIZE_MAX - 1), nullptr);
    EXPECT_FALSE(c.ok());
}

TEST(ByteCursor, FindsBytesAheadWithoutMoving)
{
    const std::string text = "HTTP/1.1 200\r\nA: b\r\n\r\nbody";
    ByteCursor c(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Offsets are relative to the current position. After skip(14) the rest is "A: b\r\n\r\nbody",
    // so "\n" is found at 5.
    EXPECT_EQ(c.find("\r\n", 2), 12u);
    EXPECT_EQ(c.find("\r\n\r\n", 4), 18u);
    EXPECT_EQ(c.find("HTTP", 4), 0u);
    EXPECT_EQ(c.find("", 0), 0u);
    EXPECT_EQ(c.pos(), 0u);
    c.skip(14);
    EXPECT_EQ(c.find("\n", 1), 5u);
    EXPECT_EQ(c.find("body", 4), 8u);
    EXPECT_EQ(c.find("bodyx", 5), ByteCursor::npos);
    // The cursor is now at 25, with only "y" left.
    c.skip(11);  // the last byte: a match must not reach past the end
    EXPECT_EQ(c.find("y", 1), 0u);
    EXPECT_EQ(c.find("yz", 2), ByteCursor::npos);
    EXPECT_TRUE(c.ok());
    c.skip(1);
    EXPECT_EQ(c.find("y", 1), ByteCursor::npos);
    EXPECT_EQ(ByteCursor().find("a", 1), ByteCursor::npos);
}

TEST(ByteCursor, EmptyReadsOfAnEmptySpanSucceed)
{
    ByteCursor c(nullptr, 0);
    uint8_t out = 7;
    // An empty span with a null base still hands out a non-null pointer for a zero-length take.
    EXPECT_NE(c.take(0), nullptr);
    EXPECT_TRUE(c.copy(&out, 0));
    EXPECT_TRUE(c.skip(0));
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.u8(), 0);
    EXPECT_FALSE(c.ok());
}

}  // namespace
