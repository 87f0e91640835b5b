/*
 * Checks the in-place LZO1Z wrapper. compress_fun_ram packs a buffer within the room it is given,
 * and decompress_fun_ram rebuilds it into a buffer sized by get_decompress_buf_size. A work area
 * kept between calls must give the same bytes as a fresh one. Each test first needs
 * compress_fun_init to return 0. The stream is also read back with the library's own decoder,
 * which shows the wrapper writes plain LZO1Z.
 */
#include <gtest/gtest.h>

#include <lzo/lzo1z.h>

#include <algorithm>
#include <vector>

#include "diffengine/lzo_codec.h"

namespace {

// Compressible bytes: the eight letters repeat, and every 512-byte block is raised by its block
// number, so i = 515 gives 'm' + 1.
std::vector<uint8_t> sample(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("firmware"[i % 8] + (i / 512));
    return v;
}

// Incompressible bytes from a fixed-seed linear congruential step, keeping the top byte of each
// 32-bit state, so every run sees the same data.
std::vector<uint8_t> noise(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

class LzoCodec : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(compress_fun_init(), 0); }
};

TEST_F(LzoCodec, CompressInPlaceThenDecompressExactly)
{
    std::vector<uint8_t> original = sample(10000);
    std::vector<uint8_t> buf = original;
    uint64_t clen = 0;
    // Room equals the input length, so the compressed stream must fit over its own input.
    ASSERT_EQ(compress_fun_ram(buf.data(), buf.size(), buf.size(), &clen), 0);
    ASSERT_LT(clen, original.size());

    // Decoded independently with the library's own safe decoder.
    std::vector<uint8_t> check(original.size());
    lzo_uint check_len = check.size();
    ASSERT_EQ(lzo1z_decompress_safe(buf.data(), clen, check.data(), &check_len, nullptr), LZO_E_OK);
    EXPECT_EQ(check, original);

    std::vector<uint8_t> out(get_decompress_buf_size(original.size()));
    decompress_buf_t d{buf.data(), clen, out.data(), original.size(), out.size()};
    ASSERT_EQ(decompress_fun_ram(&d), 0);
    EXPECT_EQ(d.out_size, original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
}

TEST_F(LzoCodec, IncompressibleDataDoesNotFitItsOwnRoom)
{
    std::vector<uint8_t> original = noise(4096);
    std::vector<uint8_t> buf = original;
    uint64_t clen = 0;
    // Random data grows under compression, so with room equal to its size the call returns 11, and
    // the check below shows the input left untouched.
    EXPECT_EQ(compress_fun_ram(buf.data(), buf.size(), buf.size(), &clen), 11);
    EXPECT_EQ(buf, original);
}

TEST_F(LzoCodec, MemoryKeptBetweenCallsGivesTheSameBytesAsFreshMemory)
{
    // A kept work area holds what the previous calls left in it; scribbled over here
    // as well, since the compressor must set up everything it reads.
    lzo_memory_t kept;
    const std::vector<std::vector<uint8_t>> inputs = {sample(20000), noise(3000), sample(700), noise(40000), {}};
    for (int round = 0; round < 2; ++round) {
        for (const std::vector<uint8_t>& in : inputs) {
            std::vector<uint8_t> fresh = in, reused = in;
            uint64_t fresh_len = 0, reused_len = 0;
            // Room is the input plus a sixteenth plus 67, e.g. 20000 + 1250 + 67 = 21317, and just
            // 67 for the empty input.
            const uint64_t room = in.size() + in.size() / 16 + 67;
            fresh.resize(room);
            reused.resize(room);
            ASSERT_EQ(compress_fun_ram(fresh.data(), in.size(), room, &fresh_len), 0);
            // The same call with the kept work area, which over two rounds sees five inputs of
            // different sizes in turn, the empty one included.
            ASSERT_EQ(compress_fun_ram(reused.data(), in.size(), room, &reused_len, &kept), 0);
            ASSERT_EQ(reused_len, fresh_len) << in.size();
            EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + fresh_len, reused.begin())) << in.size();
        }
        std::fill(kept.work.get(), kept.work.get() + 0x70000, 0xA5);
    }
}

TEST_F(LzoCodec, DecompressRoomRules)
{
    // 173 = 100 + 100 / 16 + 67, the smallest room accepted for 100 expected bytes; the first case
    // below goes one under it.
    EXPECT_EQ(get_decompress_buf_size(100), 173u);
    std::vector<uint8_t> buf = sample(300);
    uint64_t clen = 0;
    ASSERT_EQ(compress_fun_ram(buf.data(), buf.size(), buf.size(), &clen), 0);
    std::vector<uint8_t> out(1000);

    struct Case {
        uint64_t in_len, out_len, room;
        int result;
        uint64_t produced;
    } cases[] = {
        {clen, 100, 172, -1, 0},       // room below expected + 1/16 + 67: refused before decoding
        {clen, 100, 400, 0, 300},      // more than expected comes out: accepted, length reported
        {clen, 300, 400, 0, 300},      // exact
        {clen, 301, 400, -1, 0},       // fewer than expected
        {clen / 2, 100, 400, -1, 0},   // truncated stream
    };
    for (const Case& c : cases) {
        decompress_buf_t d{buf.data(), c.in_len, out.data(), c.out_len, c.room};
        EXPECT_EQ(decompress_fun_ram(&d), c.result) << c.out_len << " " << c.room;
        if (c.result == 0) {
            EXPECT_EQ(d.out_size, c.produced);
        }
    }
}

}  // namespace
