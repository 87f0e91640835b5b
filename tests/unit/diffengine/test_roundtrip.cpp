// Generate, apply, compare over a table of image pairs; the same patch twice; every
// entry within the RAM budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "diff_test_util.h"
#include "app/byte_cursor.h"
#include "app/le_bytes.h"
#include "diffengine/diff_generate.h"
#include "diffengine/patch_format.h"

namespace {

// One table row: make fills the old and new images, and params are the settings used to both
// generate and apply.
struct pair_case_t {
    const char* name;
    std::function<void(bytes_t* old_img, bytes_t* new_img)> make;
    diff_param_t params;
};

// Settings for the 1.5 MB row: ram_buf 256, which the header check below expects as 262144 bytes,
// flash_buf 16, and double control on for its larger piece and header limits.
diff_param_t big()
{
    diff_param_t p = device_param();
    p.ram_buf = 256;
    p.flash_buf = 16;
    p.double_control = 1;
    return p;
}

diff_param_t com_only()
{
    diff_param_t p = device_param();
    p.diff_mode = "110";
    return p;
}

const pair_case_t kPairs[] = {
    {"identical", [](bytes_t* o, bytes_t* n) { *o = firmware_like(150000, 1); *n = *o; }, device_param()},
    {"small_edits",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(150000, 2);
         *n = *o;
         // Flips a byte every 9973 positions from 500, which makes 15 scattered edits in 150000
         // bytes.
         for (size_t i = 500; i < n->size(); i += 9973) (*n)[i] ^= 0x5A;
     },
     device_param()},
    {"insertion_shifts_all",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(150000, 3);
         *n = *o;
         bytes_t ins = random_bytes(777, 33);
         n->insert(n->begin() + 20000, ins.begin(), ins.end());
     },
     device_param()},
    {"swapped_regions",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(160000, 4);
         // The second half comes first, then the first half: the same bytes, moved.
         n->assign(o->begin() + 80000, o->end());
         n->insert(n->end(), o->begin(), o->begin() + 80000);
     },
     device_param()},
    {"growth",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(90000, 5);
         *n = *o;
         bytes_t more = firmware_like(60000, 55);
         n->insert(n->begin() + 45000, more.begin(), more.end());
     },
     device_param()},
    {"shrinking",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(190000, 6);
         // Keeps the first 70000 and the last 70000 bytes, dropping the 50000 between them.
         n->assign(o->begin(), o->begin() + 70000);
         n->insert(n->end(), o->begin() + 120000, o->end());
     },
     device_param()},
    {"random_edits",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(150000, 7);
         *n = *o;
         std::mt19937 rng(8);
         // Forty fixed-seed edits, each a byte change, an insert of up to 63 equal bytes, or a
         // delete of up to 63 bytes clipped at the end.
         for (int i = 0; i < 40; ++i) {
             size_t at = rng() % n->size();
             switch (rng() % 3) {
             case 0: (*n)[at] = static_cast<uint8_t>(rng()); break;
             case 1: n->insert(n->begin() + static_cast<long>(at), rng() % 64, static_cast<uint8_t>(rng())); break;
             default: n->erase(n->begin() + static_cast<long>(at), n->begin() + static_cast<long>(std::min(n->size(), at + rng() % 64)));
             }
         }
     },
     device_param()},
    {"old_empty", [](bytes_t* o, bytes_t* n) { o->clear(); *n = firmware_like(30000, 9); }, device_param()},
    {"many_pieces_double_control",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(1500000, 10);
         *n = *o;
         bytes_t ins = random_bytes(3000, 11);
         n->insert(n->begin() + 300000, ins.begin(), ins.end());
         // Inverts a byte every 50000 positions from 700000 on, after the 3000-byte insert.
         for (size_t i = 700000; i < n->size(); i += 50000) (*n)[i] ^= 0xFF;
     },
     big()},
    {"compression_only",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(100000, 12);
         *n = firmware_like(120000, 13);
     },
     com_only()},
    {"sector_128",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(60000, 14);
         *n = *o;
         (*n)[100] ^= 1;
     },
     [] {
         // 128 is the smallest sector size, 128 x 2^0.
         diff_param_t p = device_param();
         p.flash_sector = 128;
         p.flash_buf = 2;
         return p;
     }()},
};

class RoundTrip : public DiffEngineTest, public ::testing::WithParamInterface<pair_case_t> {};
class RoundTripLimits : public DiffEngineTest {};

TEST_P(RoundTrip, PatchRebuildsTheNewImageWithinTheRamBudget)
{
    bytes_t old_img, new_img;
    GetParam().make(&old_img, &new_img);
    const diff_param_t& p = GetParam().params;
    int rc = 0;
    bytes_t patch = make_patch(old_img, new_img, p, &rc);
    ASSERT_EQ(rc, 0);
    // A patch holds at least its header.
    ASSERT_GE(patch.size(), kDiffHdrLen);

    bytes_t rebuilt;
    ASSERT_EQ(apply_patch(old_img, patch, p, &rebuilt), 0);
    EXPECT_EQ(rebuilt, new_img);

    int rc2 = 0;
    // A second generation must be equal byte for byte, so generation gives the same bytes on every
    // run.
    EXPECT_EQ(make_patch(old_img, new_img, p, &rc2), patch) << "the same inputs make the same patch";

    // The header stores ram_buf in bytes as a little-endian 32-bit value at offset 30. Byte 11
    // holds the entry count, and the pair table starts right after the header.
    const uint32_t ram = get_le32(patch.data() + 30);
    EXPECT_EQ(ram, static_cast<uint32_t>(p.ram_buf) * 1024);
    const unsigned entries = patch[11];
    ByteCursor table(patch);
    table.seek(kDiffHdrLen);
    for (unsigned k = 0; k < entries; ++k) {
        pair_t pair;
        ASSERT_TRUE(pair_decode(table, &pair));
        // Each entry's raw size times 2.2 must fit the RAM budget; e.g. a 100000-byte entry needs
        // 220000 bytes.
        EXPECT_LE(static_cast<uint64_t>(pair.raw_size * 2.2), ram) << "entry " << k;
        // Skips this entry's per-image records to reach the next pair.
        table.skip(kPairPimgLen * pair.img_sum_sub);
    }
}

TEST_F(RoundTripLimits, UnrelatedRandomImagesMakeNoPatchLargerThanTheNewImage)
{
    int rc = 0;
    bytes_t patch = make_patch(random_bytes(100000, 7), random_bytes(110000, 8), device_param(), &rc);
    // Unrelated random data gives nothing smaller than the new image, so generation reports
    // kDiffErrNoFit and returns an empty patch.
    EXPECT_EQ(rc, kDiffErrNoFit);
    EXPECT_TRUE(patch.empty());
}

// Entries are built while the ones before them are still being compressed, some with
// a piece count guessed from how well the last payload shrank and their compression
// started before the guess is checked; with lines logged, every entry is built after
// the earlier ones are in the queue. Both make one patch.
TEST_F(RoundTripLimits, EntriesBuiltAheadMatchEntriesBuiltInTurn)
{
    constexpr size_t kTurn = 4096;
    struct ahead_case_t {
        const char* name;
        bytes_t old_img, new_img;
    };
    bytes_t half_random = firmware_like(150000, 31);
    const bytes_t noise = random_bytes(70000, 32);
    // Bytes 40000 to 109999 become noise, and the rest stay equal to the old image.
    std::copy(noise.begin(), noise.end(), half_random.begin() + 40000);
    // Pieces of other code and pieces kept, by turns: each entry's payload shrinks
    // far more or far less than the one before, and a slow compression of other code
    // is under way while the next entry is built, so that guessed counts come out
    // wrong and those entries are built again.
    const bytes_t base = firmware_like(190000, 34);
    const bytes_t other_code = firmware_like(base.size(), 35);
    bytes_t by_turns = base;
    // Every other 4096-byte block is replaced with other code; at 188416 only the 1584 bytes left
    // are copied.
    for (size_t at = 0; at < by_turns.size(); at += 2 * kTurn)
        std::copy_n(other_code.begin() + at, std::min(kTurn, by_turns.size() - at), by_turns.begin() + at);
    const ahead_case_t cases[] = {
        {"unrelated", firmware_like(150000, 30), firmware_like(160000, 33)},
        {"half_random", firmware_like(150000, 31), half_random},
        {"by_turns", base, by_turns},
    };
    for (const ahead_case_t& c : cases) {
        int quiet_rc = 0, logged_rc = 0;
        const bytes_t quiet = make_patch(c.old_img, c.new_img, device_param(), &quiet_rc);
        // Logging at level 1 makes each entry wait for the earlier ones. Stdout is captured so the
        // log stays out of the test output, and the level goes back to 0 for later tests.
        g_log_level = 1;
        testing::internal::CaptureStdout();
        const bytes_t logged = make_patch(c.old_img, c.new_img, device_param(), &logged_rc);
        testing::internal::GetCapturedStdout();
        g_log_level = 0;
        EXPECT_EQ(quiet_rc, 0) << c.name;
        EXPECT_EQ(logged_rc, 0) << c.name;
        EXPECT_EQ(quiet, logged) << c.name;
    }
}

// Each row runs as its own test, named after the row.
INSTANTIATE_TEST_SUITE_P(Pairs, RoundTrip, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<pair_case_t>& i) { return std::string(i.param.name); });

}  // namespace
