// The suffix order kept up to date after rewrites against a whole sort of the same
// bytes, and whole patches made with the update and with a whole sort per entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "diff_test_util.h"
#include "diffengine/engine_state.h"
#include "diffengine/suffix_order.h"

namespace {

// Bytes written over the text starting at pos; the text keeps its length.
struct rewrite_t {
    int64_t pos;
    bytes_t bytes;
};

struct order_case_t {
    const char* name;
    std::function<bytes_t()> text;
    // The rewrites of one round, made from the text as it is then.
    std::function<std::vector<rewrite_t>(const bytes_t&, std::mt19937&)> round;
    // Number of rounds, each built from the text as the earlier rounds left it.
    int rounds;
    bool incremental;   // every round is expected to take the update, not a whole sort
};

bytes_t pattern(size_t len, const bytes_t& unit)
{
    bytes_t b;
    while (b.size() < len) b.insert(b.end(), unit.begin(), unit.end());
    b.resize(len);
    return b;
}

// Random bytes around a zero run that spans offsets 3000 to 5999.
bytes_t zero_padded()
{
    bytes_t b = random_bytes(3000, 21);
    b.insert(b.end(), 3000, 0);
    bytes_t tail = random_bytes(2000, 22);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Random bytes with zeros at offsets 4000 to 4099.
bytes_t zero_run_inside()
{
    bytes_t b = random_bytes(8000, 23);
    std::fill(b.begin() + 4000, b.begin() + 4100, 0);
    return b;
}

// A few short runs of random bytes at random places, in no particular order.
std::vector<rewrite_t> scattered(const bytes_t& t, std::mt19937& rng, int count, size_t max_len)
{
    std::vector<rewrite_t> w;
    for (int k = 0; k < count; ++k) {
        size_t len = 1 + rng() % max_len;
        // pos stays below size - len, so the last byte of the text is never rewritten; rewrites
        // may overlap, and the later one in the list wins.
        int64_t pos = static_cast<int64_t>(rng() % (t.size() - len));
        w.push_back(rewrite_t{pos, random_bytes(len, rng())});
    }
    return w;
}

bytes_t two_letters()
{
    std::mt19937 r(7);
    bytes_t b(5000);
    for (auto& x : b) x = static_cast<uint8_t>('a' + r() % 2);
    return b;
}

rewrite_t at(int64_t pos, bytes_t bytes)
{
    return rewrite_t{pos, std::move(bytes)};
}

const order_case_t kOrderCases[] = {
    {"random_small_edits", [] { return random_bytes(6000, 1); },
     [](const bytes_t& t, std::mt19937& r) { return scattered(t, r, 3, 40); }, 25, true},
    {"edit_at_start", [] { return random_bytes(5000, 2); },
     [](const bytes_t&, std::mt19937& r) { return std::vector<rewrite_t>{at(0, random_bytes(1 + r() % 30, r()))}; }, 10,
     true},
    {"edit_at_end", [] { return random_bytes(5000, 3); },
     [](const bytes_t& t, std::mt19937& r) {
         // The rewrite ends exactly at the last byte of the text.
         size_t len = 1 + r() % 30;
         return std::vector<rewrite_t>{at(static_cast<int64_t>(t.size() - len), random_bytes(len, r()))};
     },
     10, true},
    {"edit_inside_and_both_ends", [] { return firmware_like(8000, 4); },
     [](const bytes_t& t, std::mt19937& r) {
         // Rewrites the last 7 bytes, 50 bytes inside, and the first 5 bytes, in that order.
         return std::vector<rewrite_t>{at(static_cast<int64_t>(t.size() - 7), random_bytes(7, r())),
                                       at(static_cast<int64_t>(r() % 7000), random_bytes(50, r())),
                                       at(0, random_bytes(5, r()))};
     },
     10, true},
    {"unchanged_bytes_written_back", [] { return firmware_like(4000, 5); },
     [](const bytes_t& t, std::mt19937& r) {
         int64_t pos = static_cast<int64_t>(r() % 3000);
         // Writes back the 500 bytes already there, with pos + 500 at most 3499.
         return std::vector<rewrite_t>{at(pos, bytes_t(t.begin() + pos, t.begin() + pos + 500))};
     },
     5, true},
    {"firmware_like_word_edits", [] { return firmware_like(12000, 6); },
     [](const bytes_t& t, std::mt19937& r) { return scattered(t, r, 6, 8); }, 25, false},
    {"two_letter_alphabet", two_letters,
     [](const bytes_t& t, std::mt19937& r) {
         std::vector<rewrite_t> w = scattered(t, r, 2, 20);
         // Each rewritten byte is mapped to 'a' or 'b', so the text stays on two letters.
         for (rewrite_t& e : w)
             for (auto& x : e.bytes) x = static_cast<uint8_t>('a' + x % 2);
         return w;
     },
     20, false},
    {"repeated_pattern", [] { return pattern(6000, {'f', 'w', 't', 'o', 'o', 'l', 0, 1, 2}); },
     [](const bytes_t& t, std::mt19937& r) { return scattered(t, r, 1, 10); }, 10, false},
    {"zeros_run_edge_and_inside", zero_padded,
     [](const bytes_t&, std::mt19937& r) {
         // Offset 6000 is the first byte after the zero run, offsets 2990 to 3009 straddle its
         // start, and one nonzero byte lands inside it.
         return std::vector<rewrite_t>{at(6000, random_bytes(3, r())), at(2990 + r() % 20, random_bytes(4, r())),
                                       at(4000 + r() % 1000, bytes_t{static_cast<uint8_t>(1 + r() % 255)})};
     },
     8, false},
    {"zero_run_beside_the_edits", [] { return zero_run_inside(); },
     [](const bytes_t&, std::mt19937& r) {
         // Writes just after and just before the zero run, then sets byte 4050 to nonzero and back
         // to 0 within the same round.
         return std::vector<rewrite_t>{at(4100, random_bytes(2, r())), at(3998, random_bytes(2, r())),
                                       at(4050, bytes_t{static_cast<uint8_t>(1 + r() % 255)}),
                                       at(4050, bytes_t{0})};
     },
     10, true},
    {"zeros_written_over_data", [] { return random_bytes(6000, 8); },
     [](const bytes_t&, std::mt19937& r) { return std::vector<rewrite_t>{at(r() % 5000, bytes_t(600, 0))}; }, 8, false},
    {"all_zero_text", [] { return bytes_t(3000, 0); },
     [](const bytes_t&, std::mt19937& r) { return std::vector<rewrite_t>{at(r() % 3000, bytes_t{1})}; }, 5, false},
    // Long enough for buckets by two leading bytes: pieces of an unrelated image
    // written in, as entries of a patch between unrelated images do.
    {"unrelated_pieces_long_text", [] { return firmware_like(600000, 51); },
     [](const bytes_t&, std::mt19937& r) {
         // The static image is built once and shared by every round; pos + 16384 is at most
         // 589824, inside both images.
         static const bytes_t other = firmware_like(600000, 52);
         const int64_t pos = static_cast<int64_t>(r() % 36) * 16384;
         return std::vector<rewrite_t>{at(pos, bytes_t(other.begin() + pos, other.begin() + pos + 16384))};
     },
     12, true},
    // Past a mebibyte the holes of moved suffixes are put in order by key, not by bits.
    {"scattered_edits_past_a_mebibyte", [] { return firmware_like(1100000, 53); },
     [](const bytes_t& t, std::mt19937& r) { return scattered(t, r, 4, 2000); }, 3, true},
    // So many moved suffixes that they are sorted in place rather than through a copy.
    {"a_rewrite_of_seventy_thousand_bytes", [] { return firmware_like(700000, 54); },
     [](const bytes_t&, std::mt19937& r) {
         static const bytes_t other = firmware_like(700000, 55);
         // pos + 70000 stays below 700000.
         const int64_t pos = static_cast<int64_t>(r() % 600000);
         return std::vector<rewrite_t>{at(pos, bytes_t(other.begin() + pos, other.begin() + pos + 70000))};
     },
     3, true},
    {"short_text", [] { return bytes_t{'b', 'a', 'n', 'a', 'n', 'a'}; },
     [](const bytes_t&, std::mt19937& r) { return std::vector<rewrite_t>{at(r() % 6, bytes_t{static_cast<uint8_t>('a' + r() % 3)})}; },
     10, false},
};

// Compares the kept order and key buckets with those of a whole sort of the bytes now in t.
void expect_order_is_exact(const suffix_index_t& idx, const bytes_t& t, const char* name, int round)
{
    suffix_index_t fresh;
    ASSERT_EQ(suffix_sort(&fresh, t.data(), static_cast<int64_t>(t.size())), 0);
    ASSERT_EQ(idx.I, fresh.I) << name << " round " << round;
    // The key buckets must be those of the bytes now there.
    ASSERT_EQ(idx.keys.bytes, fresh.keys.bytes) << name;
    ASSERT_EQ(idx.keys.start, fresh.keys.start) << name << " round " << round;
}

class SuffixOrder : public DiffEngineTest {};

TEST_F(SuffixOrder, UpdatedOrderEqualsAWholeSortAfterEveryRound)
{
    for (const order_case_t& c : kOrderCases) {
        bytes_t t = c.text();
        std::mt19937 rng(99);
        suffix_index_t idx;
        ASSERT_EQ(suffix_sort(&idx, t.data(), static_cast<int64_t>(t.size())), 0);
        for (int round = 0; round < c.rounds; ++round) {
            // All rewrites of the round are drawn from t before any is applied, then applied in
            // order; suffix_index_rewrite also writes the bytes into t.
            for (const rewrite_t& w : c.round(t, rng))
                suffix_index_rewrite(&idx, t.data(), w.pos, w.bytes.data(), static_cast<int64_t>(w.bytes.size()));
            // The same index is sorted again, so it either updates the order or sorts it whole;
            // whole_sorts counts the whole sorts.
            ASSERT_EQ(suffix_sort(&idx, t.data(), static_cast<int64_t>(t.size())), 0);
            expect_order_is_exact(idx, t, c.name, round);
        }
        if (c.incremental) {
            // Only the first sort was whole, so every round took the update.
            EXPECT_EQ(idx.whole_sorts, 1) << c.name;
        }
    }
}

TEST_F(SuffixOrder, RewritesBeyondTheIndexedBytesLeaveTheOrderAlone)
{
    bytes_t t = random_bytes(3000, 31);
    const bytes_t tail = random_bytes(500, 32);
    // The buffer has 500 bytes of room past the 3000 indexed bytes for the rewrite.
    bytes_t room = t;
    room.resize(3500);
    suffix_index_t idx;
    ASSERT_EQ(suffix_sort(&idx, room.data(), 3000), 0);
    // The rewrite starts exactly at the end of the indexed bytes: no runs are recorded, but the
    // bytes are still written.
    suffix_index_rewrite(&idx, room.data(), 3000, tail.data(), 500);
    EXPECT_TRUE(idx.runs.empty());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), room.begin() + 3000));
    ASSERT_EQ(suffix_sort(&idx, room.data(), 3000), 0);
    EXPECT_EQ(idx.whole_sorts, 1);
}

struct pair_case_t {
    const char* name;
    std::function<void(bytes_t*, bytes_t*)> make;
};

// Pairs shaped like the benchmark's: a small edit that shifts everything after it,
// a rebuild with changes spread everywhere, an unrelated image, a lookup table
// with a few entries changed, and images with long zero padding.
const pair_case_t kPairCases[] = {
    {"edit_shifts_the_rest",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(200000, 41);
         *n = *o;
         // Inserts 37 bytes at 30000, then cuts the image back to the old size, so everything
         // after the insert shifts by 37 and the last 37 bytes are lost.
         bytes_t ins = firmware_like(37, 42);
         n->insert(n->begin() + 30000, ins.begin(), ins.end());
         n->resize(o->size());
     }},
    {"release_rebuild",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(200000, 43);
         *n = *o;
         std::mt19937 r(44);
         // 3000 random writes, which may hit the same byte more than once.
         for (int k = 0; k < 3000; ++k) (*n)[r() % n->size()] = static_cast<uint8_t>(r());
     }},
    {"unrelated", [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(150000, 45);
         *n = firmware_like(150000, 46);
     }},
    {"lookup_tables",
     [](bytes_t* o, bytes_t* n) {
         o->resize(200000);
         // Bytes follow i / 4 * 7 + (i % 4) * 13, modulo 256; for example, i = 5 gives 20.
         for (size_t i = 0; i < o->size(); ++i) (*o)[i] = static_cast<uint8_t>(i / 4 * 7 + (i % 4) * 13);
         *n = *o;
         std::mt19937 r(47);
         for (int k = 0; k < 40; ++k) (*n)[r() % n->size()] ^= 0x5a;
     }},
    {"zero_padding",
     [](bytes_t* o, bytes_t* n) {
         *o = firmware_like(120000, 48);
         o->insert(o->end(), 60000, 0);
         *n = firmware_like(150000, 49);
         // The new image holds 20000 of old's first bytes at 5000, is cut to 150000, then gets
         // 30000 zeros.
         n->insert(n->begin() + 5000, o->begin(), o->begin() + 20000);
         n->resize(150000);
         n->insert(n->end(), 30000, 0);
     }},
};

TEST_F(SuffixOrder, PatchesAreTheSameWithTheUpdateAndWithAWholeSortPerEntry)
{
    // Both patches of each pair are made with these same parameters.
    diff_param_t p = device_param();
    p.flash_buf = 4;
    p.ram_buf = 8 * 4 + 16;
    p.double_control = 1;
    for (const pair_case_t& c : kPairCases) {
        bytes_t o, n;
        c.make(&o, &n);
        int rc_update = -1, rc_whole = -1;
        // The global switch chooses between the update and a whole sort per entry for the
        // make_patch call that follows, and it stays false after the loop.
        g_diff_engine.incremental_order = true;
        const bytes_t updated = make_patch(o, n, p, &rc_update);
        g_diff_engine.incremental_order = false;
        const bytes_t whole = make_patch(o, n, p, &rc_whole);
        ASSERT_EQ(rc_update, 0) << c.name;
        ASSERT_EQ(rc_whole, 0) << c.name;
        // The two patches must be equal byte for byte.
        EXPECT_EQ(updated, whole) << c.name;
    }
}

}  // namespace
