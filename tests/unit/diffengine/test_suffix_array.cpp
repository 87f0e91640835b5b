// The induced suffix sort against a plain comparison sort on small texts of every
// shape that changes its course (runs, few LMS positions, long periods, reduced texts
// that recurse), and against libdivsufsort on larger ones.
#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "diff_test_util.h"
#include "diffengine/suffix_array.h"

namespace {

std::vector<int32_t> sorted_plainly(const bytes_t& t)
{
    std::vector<int32_t> sa(t.size());
    for (size_t i = 0; i < t.size(); ++i) sa[i] = static_cast<int32_t>(i);
    std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
        return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
    });
    return sa;
}

std::vector<int32_t> ours(const bytes_t& t)
{
    std::vector<int32_t> sa(t.size());
    EXPECT_EQ(suffix_array_build(t.data(), sa.data(), static_cast<int32_t>(t.size())), 0);
    return sa;
}

bytes_t letters(size_t len, uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    bytes_t b(len);
    for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % count);
    return b;
}

bytes_t repeated(size_t len, size_t period, uint32_t seed)
{
    const bytes_t unit = random_bytes(period, seed);
    bytes_t b;
    while (b.size() < len) b.insert(b.end(), unit.begin(), unit.end());
    b.resize(len);
    return b;
}

bytes_t padded_code(size_t len, uint32_t seed)
{
    bytes_t b = firmware_like(len * 3 / 4, seed);
    b.resize(len, 0xFF);
    return b;
}

struct shape_t {
    const char* name;
    std::function<bytes_t()> make;
};

const shape_t kSmallShapes[] = {
    {"empty", [] { return bytes_t{}; }},
    {"one byte", [] { return bytes_t{7}; }},
    {"banana", [] { return bytes_t{'b', 'a', 'n', 'a', 'n', 'a'}; }},
    {"all equal", [] { return bytes_t(500, 'z'); }},
    {"descending", [] { bytes_t b(256); for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(255 - i); return b; }},
    {"ascending", [] { bytes_t b(256); for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i); return b; }},
    {"two letters", [] { return letters(3000, 1, 2); }},
    {"four letters", [] { return letters(3000, 2, 4); }},
    {"random", [] { return random_bytes(4000, 3); }},
    {"short period", [] { return repeated(3000, 3, 4); }},
    {"long period, few LMS", [] { return repeated(20000, 300, 5); }},
    {"code with 0xFF padding", [] { return padded_code(6000, 6); }},
    {"firmware-like", [] { return firmware_like(6000, 7); }},
};

TEST(SuffixArray, EqualsThePlainOrder)
{
    for (const shape_t& s : kSmallShapes) {
        const bytes_t t = s.make();
        EXPECT_EQ(ours(t), sorted_plainly(t)) << s.name;
    }
}

TEST(SuffixArray, EqualsThePlainOrderOnEveryShortText)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        const bytes_t t = letters(rng() % 40, rng(), 1 + static_cast<int>(rng() % 4));
        ASSERT_EQ(ours(t), sorted_plainly(t)) << std::string(t.begin(), t.end());
    }
}

TEST(SuffixArray, EqualsLibdivsufsortOnLargeTexts)
{
    const shape_t large[] = {
        {"firmware-like", [] { return firmware_like(1 << 20, 8); }},
        {"random", [] { return random_bytes(1 << 19, 9); }},
        {"long period", [] { return repeated(1 << 20, 256, 10); }},
        {"padded code", [] { return padded_code(1 << 19, 12); }},
    };
    for (const shape_t& s : large) {
        const bytes_t t = s.make();
        std::vector<int32_t> peer(t.size());
        ASSERT_EQ(divsufsort(t.data(), peer.data(), static_cast<saidx_t>(t.size())), 0);
        EXPECT_EQ(ours(t), peer) << s.name;
    }
}

}  // namespace
