// The suffix sort against a plain comparison sort on small texts of every shape that
// changes its course (runs, no seeds, seeds that agree deeper than the sort looks,
// few or many of them, reduced texts that recurse), and against libdivsufsort on
// larger ones.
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

// Copies of a few random blocks (longer than the depth the seeds are sorted to) over
// a small alphabet, with a changed byte now and then: seeds that stay tied.
bytes_t copied_blocks(size_t len, uint32_t seed)
{
    std::mt19937 rng(seed);
    const int alphabet = 2 + static_cast<int>(rng() % 6);
    std::vector<bytes_t> blocks;
    for (int b = 0; b < 3; ++b) blocks.push_back(letters(70 + rng() % 300, rng(), alphabet));
    bytes_t t;
    while (t.size() < len) {
        const bytes_t& b = blocks[rng() % blocks.size()];
        t.insert(t.end(), b.begin(), b.end());
        if (rng() % 3 == 0) t[rng() % t.size()] = static_cast<uint8_t>('a' + rng() % alphabet);
    }
    t.resize(len);
    return t;
}

bytes_t fibonacci_word(size_t len)
{
    bytes_t a{'a'}, b{'a', 'b'};
    while (b.size() < len) {
        bytes_t next = b;
        next.insert(next.end(), a.begin(), a.end());
        a = std::move(b);
        b = std::move(next);
    }
    b.resize(len);
    return b;
}

// A random text with one block of it written again further on.
bytes_t one_long_repeat(size_t len, size_t block, uint32_t seed)
{
    bytes_t t = random_bytes(len, seed);
    std::copy(t.begin() + 10, t.begin() + 10 + static_cast<long>(block), t.end() - static_cast<long>(block) - 5);
    return t;
}

// Seeds closer than every third byte (one in each "ab", "aab" or "abb"), with one
// stretch written again: few ties, in a text too crowded to keep the seeds'
// positions aside.
bytes_t dense_seeds_one_repeat(size_t units, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes_t t;
    for (size_t u = 0; u < units; ++u) {
        const uint32_t r = rng() % 5;
        if (r == 0) t.push_back('a');
        t.insert(t.end(), {'a', 'b'});
        if (r == 1) t.push_back('b');
    }
    std::copy(t.begin() + 20, t.begin() + 320, t.end() - 400);
    return t;
}

// "ab" written k times: k seeds, all with first bytes "ab".
bytes_t ab_times(size_t k)
{
    bytes_t t;
    for (size_t i = 0; i < k; ++i) t.insert(t.end(), {'a', 'b'});
    return t;
}

std::vector<int32_t> divsufsort_of(const bytes_t& t)
{
    std::vector<int32_t> sa(t.size());
    EXPECT_EQ(divsufsort(t.data(), sa.data(), static_cast<saidx_t>(t.size())), 0);
    return sa;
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
    {"long period, few seeds", [] { return repeated(20000, 300, 5); }},
    {"code with 0xFF padding", [] { return padded_code(6000, 6); }},
    {"firmware-like", [] { return firmware_like(6000, 7); }},
    {"two bytes", [] { return bytes_t{1, 2}; }},
    {"two bytes falling", [] { return bytes_t{2, 1}; }},
    {"period 2", [] { return repeated(2001, 2, 13); }},
    {"period 2, one byte changed", [] { bytes_t b = repeated(2000, 2, 14); b[1500] ^= 1; return b; }},
    {"aab repeated", [] { bytes_t b; for (int i = 0; i < 700; ++i) b.insert(b.end(), {'a', 'a', 'b'}); return b; }},
    {"runs of two bytes", [] { bytes_t b; for (int i = 1; i < 60; ++i) b.insert(b.end(), static_cast<size_t>(i), static_cast<uint8_t>(i % 2)); return b; }},
    {"ascending runs", [] { bytes_t b; for (int i = 0; i < 200; ++i) b.insert(b.end(), 7, static_cast<uint8_t>(i)); return b; }},
    {"fibonacci word", [] { return fibonacci_word(3000); }},
    {"one long repeat (few ties)", [] { return one_long_repeat(4000, 600, 15); }},
    {"period 100 (all tied)", [] { return repeated(5000, 100, 16); }},
    {"copied blocks", [] { return copied_blocks(5000, 17); }},
    {"dense seeds, one long repeat", [] { return dense_seeds_one_repeat(2500, 24); }},
    {"bytes 0 and 255 only", [] { bytes_t b = letters(3000, 18, 2); for (auto& x : b) x = x == 'a' ? 0 : 255; return b; }},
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

TEST(SuffixArray, EqualsLibdivsufsortOnCopiedBlocks)
{
    std::mt19937 rng(19);
    for (int round = 0; round < 300; ++round) {
        const bytes_t t = copied_blocks(100 + rng() % 4000, rng());
        ASSERT_EQ(ours(t), divsufsort_of(t)) << "round " << round;
    }
}

TEST(SuffixArray, EqualsLibdivsufsortOnLargeTexts)
{
    const shape_t large[] = {
        {"firmware-like", [] { return firmware_like(1 << 20, 8); }},
        {"random", [] { return random_bytes(1 << 19, 9); }},
        {"long period", [] { return repeated(1 << 20, 256, 10); }},
        {"padded code", [] { return padded_code(1 << 19, 12); }},
        {"all zero", [] { return bytes_t(1 << 20, 0); }},
        {"period 2", [] { return repeated(1 << 20, 2, 20); }},
        {"period 1000", [] { return repeated(1 << 20, 1000, 21); }},
        {"fibonacci word", [] { return fibonacci_word(1 << 20); }},
        {"random block four times", [] { return repeated(1 << 20, 1 << 18, 22); }},
        {"copied blocks", [] { return copied_blocks(1 << 20, 23); }},
        // As many seeds with one first byte as a 16-bit count holds, then one more.
        {"ab 65535 times", [] { return ab_times(65535); }},
        {"ab 65536 times", [] { return ab_times(65536); }},
    };
    for (const shape_t& s : large) {
        const bytes_t t = s.make();
        EXPECT_EQ(ours(t), divsufsort_of(t)) << s.name;
    }
}

}  // namespace
