// CRC, sign-magnitude values, header layout and the generator's header check.
#include <gtest/gtest.h>

#include <cstring>

#include "app/le_bytes.h"
#include "diff_test_util.h"
#include "diffengine/patch_format.h"
#include "diffengine/patch_writer.h"

namespace {

class PatchFormat : public DiffEngineTest {};

TEST_F(PatchFormat, Crc16IsArcFromTheGivenStart)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // CRC-16/ARC of "abc" from zero. A zero-length call returns the start value, and feeding 'a'
    // then "bc" with the carried value gives the same result, so the CRC can be built in chunks.
    EXPECT_EQ(diff_crc16(0, abc, 3), 0x9738);
    EXPECT_EQ(diff_crc16(0x1234, abc, 0), 0x1234);
    EXPECT_EQ(diff_crc16(diff_crc16(0, abc, 1), abc + 1, 2), 0x9738);
    const char check[] = "123456789";
    // 0xBB3D is the standard CRC-16/ARC check value for "123456789".
    EXPECT_EQ(diff_crc16(0, reinterpret_cast<const uint8_t*>(check), 9), 0xBB3D);
}

// The same register, one bit at a time.
uint16_t crc16_bitwise(uint16_t crc, const uint8_t* data, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // Reflected register: shift right, and XOR in 0xA001 when a 1 bit falls out of the low
        // end.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST_F(PatchFormat, Crc16EqualsTheBitwiseRegisterAtEveryLengthAndAlignment)
{
    const bytes_t data = random_bytes(300, 21);
    // Lengths step by 1 + len / 16 (0, 1, ..., 16, 18, ...), covering short and long runs without
    // all 300, from even and odd offsets into the buffer.
    for (size_t from : {size_t{0}, size_t{1}, size_t{3}, size_t{7}})
        for (size_t len = 0; len + from <= data.size(); len += 1 + len / 16)
            for (uint16_t init : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1D0F}})
                ASSERT_EQ(diff_crc16(init, data.data() + from, len), crc16_bitwise(init, data.data() + from, len))
                    << from << " " << len << " " << init;
}

TEST_F(PatchFormat, SignMagnitudeValues)
{
    uint8_t b[8];
    // -5 is stored as magnitude 5 in little-endian order, with the top bit of the last byte set
    // for the sign.
    smag64_put(-5, b);
    const uint8_t want[8] = {5, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(memcmp(b, want, 8), 0);
    for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1} << 40, -(int64_t{1} << 62), int64_t{0x7FFFFFFFFFFFFFFF}}) {
        smag64_put(v, b);
        ByteCursor in(b, sizeof b);
        EXPECT_EQ(smag64_get(in), v);
    }
    // Seven bytes are one short of a value: the read yields 0 and leaves the cursor failed.
    ByteCursor cut(b, 7);
    EXPECT_EQ(smag64_get(cut), 0);
    EXPECT_FALSE(cut.ok());
}

// A header that passes the magic and version checks, with only the given dhlen and piece count
// set.
diff_hdr_t header(unsigned dhlen, unsigned pieces)
{
    diff_hdr_t h{};
    memcpy(h.magic, kDiffMagic, 8);
    h.version = kDiffVersion;
    h.dhlen = static_cast<uint16_t>(dhlen);
    h.piece_sum = static_cast<uint8_t>(pieces);
    return h;
}

TEST_F(PatchFormat, HeaderRoundTripsThroughItsBytes)
{
    diff_hdr_t h = header(62, 1);
    h.old_size = 123456;
    h.oldimg_check = 0xBEEF;
    h.new_size = 654321;
    h.newimg_check = 0xCAFE;
    h.flash_sector = 4096;
    h.flash_buf = 8192;
    h.ram_buf = 51200;
    h.pair_offset = 38;
    uint8_t b[kDiffHdrLen];
    diff_hdr_encode(h, b);
    // The 8-byte magic is followed by version 2 at byte 8, dhlen's low byte at 9, old_size at 12
    // and pair_offset at 34, all little-endian.
    EXPECT_EQ(memcmp(b, "ZEVODIFF\x02", 9), 0);
    EXPECT_EQ(b[9], 62);
    EXPECT_EQ(get_le32(b + 12), 123456u);
    EXPECT_EQ(get_le32(b + 34), 38u);
    diff_hdr_t back;
    ByteCursor in(b, sizeof b);
    // Decoding takes exactly the encoded bytes, and one byte fewer must fail.
    ASSERT_TRUE(diff_hdr_decode(in, &back));
    EXPECT_TRUE(in.at_end());
    ByteCursor cut(b, sizeof b - 1);
    EXPECT_FALSE(diff_hdr_decode(cut, &back)) << "a header cut short does not decode";
    EXPECT_EQ(memcmp(&back.magic, &h.magic, 8), 0);
    EXPECT_EQ(back.new_size, h.new_size);
    EXPECT_EQ(back.newimg_check, h.newimg_check);
    EXPECT_EQ(back.flash_buf, h.flash_buf);
}

struct check_case_t {
    int double_control;
    unsigned dhlen, pieces;
    int want;
};

TEST_F(PatchFormat, GeneratorHeaderCheckLimits)
{
    // Without double control the limits are dhlen 1238 and 50 pieces, with it 3086 and 127; one
    // past either limit returns 10.
    const check_case_t cases[] = {
        {0, 1238, 50, 0},  {0, 1239, 50, 10}, {0, 1238, 51, 10},
        {1, 3086, 127, 0}, {1, 3087, 127, 10}, {1, 3086, 128, 10},
    };
    for (const check_case_t& c : cases) {
        diff_set_double_control(c.double_control);
        EXPECT_EQ(diff_packet_check(header(c.dhlen, c.pieces)), c.want) << c.dhlen << " " << c.pieces;
    }
    // Put back to single control so the checks below and later tests see its limits.
    diff_set_double_control(0);
    diff_hdr_t bad = header(100, 2);
    bad.magic[7] = 'G';
    EXPECT_EQ(diff_packet_check(bad), -1);
    bad = header(100, 2);
    bad.version = 1;
    EXPECT_EQ(diff_packet_check(bad), -1);
}

TEST_F(PatchFormat, OnlyOneEnablesDoubleControl)
{
    // A value other than 1 leaves double control off.
    diff_set_double_control(2);
    EXPECT_EQ(diff_max_pieces(), 50);
    diff_set_double_control(1);
    EXPECT_EQ(diff_max_pieces(), 127);
    EXPECT_EQ(diff_max_dhlen(), 3086);
    diff_engine_reset();
    EXPECT_EQ(diff_max_dhlen(), 1238) << "the reset is a fresh process's state";
}

}  // namespace
