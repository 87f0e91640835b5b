// The sorted suffixes of the generator's working copy, kept up to date as entries
// rewrite it. A whole sort of a 4 MiB copy takes longer than everything else done
// for one entry, so after a rewrite only the suffixes whose order can have changed
// are taken out and put back by comparison; the whole sort remains for rewrites
// that touch too many of them (long runs of equal bytes, repeated regions).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "diffengine/order_merge.h"

// First index at or after `from` below lim where a and b differ, or lim.
inline int64_t match_from(const uint8_t* a, const uint8_t* b, int64_t lim, int64_t from)
{
    int64_t i = from;
    while (i + 8 <= lim) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
        i += 8;
    }
    while (i < lim && a[i] == b[i]) ++i;
    return i;
}

// Where the suffixes with each leading key begin in the sorted order. A key is the
// first byte of a suffix, or, for larger texts, its first two bytes, the one-byte
// suffix at the end of the text sorting before every longer one with its byte.
struct suffix_keys_t {
    int bytes = 0;                 // 1 or 2; 0 while there is no order
    std::vector<int32_t> start;    // rank of each key's first suffix; one more entry closes the last

    int32_t size() const { return bytes == 2 ? 256 * 257 : 256; }
    template <typename Bytes>
    int32_t of(const Bytes& t, int64_t n, int64_t p) const
    {
        if (bytes == 1) return t[p];
        return t[p] * 257 + (p + 1 < n ? t[p + 1] + 1 : 0);
    }
    // The starts of the text's suffixes, from their keys counted.
    bool make(const uint8_t* t, int64_t n);
    // Changes the numbers of suffixes per key: change(count) gets them in place of
    // the starts, which follow from them again afterwards.
    template <typename Change>
    void recount(Change change)
    {
        const size_t keys = start.size() - 1;
        for (size_t k = 0; k < keys; ++k) start[k] = start[k + 1] - start[k];
        change(start.data());
        starts_from_counts();
    }
    // start[k] holds key k's count: the starts instead (rank 0 holds the empty suffix).
    void starts_from_counts()
    {
        const size_t keys = start.size() - 1;
        int32_t sum = 1;
        for (size_t k = 0; k < keys; ++k) {
            const int32_t here = start[k];
            start[k] = sum;
            sum += here;
        }
        start[keys] = sum;
    }
};

// One rewrite of indexed bytes: `len` bytes at `pos`, the bytes before it and after it
// kept side by side at `saved` in the index's store.
struct rewritten_run_t {
    int64_t pos;
    int64_t len;
    size_t saved;
};

// Working memory of the order's updates, kept from one to the next so that it is
// not set up again for every entry.
struct order_scratch_t {
    std::vector<order_insert_t> moved;   // the suffixes an update moves
    std::vector<int32_t> old_rank;       // their entries in the order as it was
    std::vector<uint64_t> marked;        // one bit per position; clear between updates
};

// The sorted suffixes of one state of the old image. I[0] = n stands for the empty
// suffix. The order is kept across calls: sorted once, then brought up to date
// after rewrites (suffix_index_rewrite), so any later search sees the order of the
// bytes as they are then.
struct suffix_index_t {
    std::vector<int32_t> I;
    suffix_keys_t keys;
    // Rewrites since the order was last brought up to date, in the order made.
    std::vector<rewritten_run_t> runs;
    std::vector<uint8_t> saved;
    const uint8_t* old = nullptr;
    int64_t n = -1;
    bool valid = false;
    int32_t whole_sorts = 0;   // how often the index sorted everything
    uint64_t rewrites = 0;     // how often the text was written over
    // After an update had to give way to a whole sort, the next `retry_wait` rewrites
    // go straight to one; the wait grows fourfold with every update given up in a row, so
    // text where updates never pay costs little more than sorting every time.
    int32_t retry_wait = 0;
    int32_t backoff = 1;
    order_scratch_t scratch;
};

// Sorts the suffixes of old[0, n) into idx.I unless it already holds them, or
// brings the order up to date after rewrites. 0, or -1 when the array cannot be had.
int suffix_sort(suffix_index_t* idx, const uint8_t* old, int64_t n);
// Writes src over text[pos, pos + len) and remembers which indexed bytes changed.
void suffix_index_rewrite(suffix_index_t* idx, uint8_t* text, int64_t pos, const uint8_t* src, int64_t len);
