// Sorting of the seed suffixes of a byte text (see suffix_array.cpp) by their first
// bytes, by a three-way radix quicksort on seven bytes at a time, as deep as
// kSeedDepth bytes and the seeds' substrings.
#pragma once

#include <cstdint>
#include <vector>

// Bytes compared before suffixes that still agree are left tied.
constexpr int32_t kSeedDepth = 64;

// Sorts the `count` records at `rec`, each two words: the start p of a suffix of
// t[0, n), all of which share their first `depth` bytes, and the length of the
// seed's substring (up to and with the byte after the next seed). Suffixes that agree
// on as many bytes as kSeedDepth and their substrings' lengths come out by substring
// length, the shorter first; those of one length are then ties, and get their length
// word negated (to ~length) but the first. `todo` is room for the ranges left to
// sort, kept from one call to the next.
struct seed_range {
    int32_t lo, hi, depth;
};
void sort_seed_suffixes(const uint8_t* t, int32_t n, int32_t* rec, int32_t count, int32_t depth,
                        std::vector<seed_range>& todo);
