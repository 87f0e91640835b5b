// The sorted suffixes of the generator's working copy, kept up to date as entries
// rewrite it. A whole sort of a 4 MiB copy takes longer than everything else done
// for one entry, so after a rewrite only the suffixes whose order can have changed
// are taken out and put back by comparison; the whole sort remains for rewrites
// that touch too many of them (long runs of equal bytes, repeated regions).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// First index at or after `from` below lim where a and b differ, or lim.
inline int64_t match_from(const uint8_t* a, const uint8_t* b, int64_t lim, int64_t from)
{
    int64_t i = from;
    while (i + 8 <= lim) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < lim && a[i] == b[i]) ++i;
    return i;
}

// The sorted suffixes of one state of the old image. I[0] = n stands for the empty
// suffix. The order is kept across calls: sorted once, then brought up to date
// after rewrites (suffix_index_rewrite), so any later search sees the order of the
// bytes as they are then.
struct suffix_index_t {
    std::vector<int32_t> I;
    // Made at the first rewrite, for the text the order was sorted for:
    // lcp[r] is the common prefix length of the suffixes at I[r - 1] and I[r];
    // near[p] is the longer common prefix of suffix p with either neighbour in I.
    std::vector<int32_t> lcp;
    std::vector<int32_t> near;
    bool near_ready = false;
    // Byte runs [begin, end) rewritten since the order was last brought up to date.
    std::vector<int64_t> changed;
    const uint8_t* old = nullptr;
    int64_t n = -1;
    bool valid = false;
    int32_t whole_sorts = 0;   // how often the index sorted everything
    // After an update had to give way to a whole sort, the next `retry_wait` rewrites
    // go straight to one; the wait grows fourfold with every update given up in a row, so
    // text where updates never pay costs little more than sorting every time.
    int32_t retry_wait = 0;
    int32_t backoff = 1;
};

// Sorts the suffixes of old[0, n) into idx.I unless it already holds them, or
// brings the order up to date after rewrites. 0, or -1 when the array cannot be had.
int suffix_sort(suffix_index_t* idx, const uint8_t* old, int64_t n);
// Writes src over text[pos, pos + len) and remembers which indexed bytes changed.
void suffix_index_rewrite(suffix_index_t* idx, uint8_t* text, int64_t pos, const uint8_t* src, int64_t len);
