// Sorting of the seed suffixes of a byte text (see suffix_array.cpp) by their first
// bytes, by a three-way radix quicksort on seven bytes at a time, as deep as
// kSeedDepth bytes and the seeds' substrings.
#pragma once

#include <cstdint>
#include <vector>

// Bytes compared before suffixes that still agree are left tied.
constexpr int32_t kSeedDepth = 64;

// Where the seeds' substring lengths are: with `position` (the seeds' positions in
// text order, m of them) a record's second word is its seed's index there, else the
// length itself.
struct seed_lengths {
    const int32_t* position;
    int32_t m;
    int32_t n;   // the text's length

    int32_t of(const int32_t* record) const
    {
        if (!position) return record[1];
        const int32_t k = record[1];
        return (k + 1 < m ? position[k + 1] + 2 : n) - record[0];
    }
};

struct seed_range {
    int32_t lo, hi, depth;
};

// Sorts the `count` records at `rec`, each two words: the start p of a seed suffix of
// t[0, n), all of which share their first `depth` bytes, then the index or length
// word (see seed_lengths). Suffixes that agree on as many bytes as kSeedDepth and
// their substrings' lengths come out by substring length, the shorter first; those
// of one length are then ties, and get their second word negated (to ~word) but the
// first. `todo` is room for the ranges left to sort, kept from one call to the next.
void sort_seed_suffixes(const uint8_t* t, const seed_lengths& lengths, int32_t* rec, int32_t count, int32_t depth,
                        std::vector<seed_range>& todo);
