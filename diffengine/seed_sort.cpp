#include "diffengine/seed_sort.h"

#include <cstring>
#include <utility>

namespace {

// Records are two words, moved as one.
inline void swap_records(int32_t* rec, int32_t a, int32_t b)
{
    uint64_t x, y;
    memcpy(&x, rec + 2 * a, 8);
    memcpy(&y, rec + 2 * b, 8);
    memcpy(rec + 2 * a, &y, 8);
    memcpy(rec + 2 * b, &x, 8);
}

// Seven bytes of a suffix from `depth` on, the first in the top byte, then how many
// of them it has (0 to 7) in the low byte: a suffix that ends sorts before one that
// goes on, whatever comes next.
inline uint64_t key_at(const uint8_t* t, int32_t n, int32_t p, int32_t depth)
{
    const int32_t at = p + depth;
    const int32_t left = n - at;
    if (left >= 8) {
        uint64_t bytes;
        memcpy(&bytes, t + at, 8);
        return (__builtin_bswap64(bytes) & ~uint64_t{0xFF}) | 7;
    }
    const int32_t take = left < 7 ? left : 7;
    uint64_t bytes = 0;
    for (int32_t i = 0; i < take; ++i) bytes |= uint64_t{t[at + i]} << (56 - 8 * i);
    return bytes | static_cast<uint64_t>(take);
}

// Seeds that agree this far are tied: as deep as kSeedDepth and their substrings.
int32_t tie_depth(const seed_lengths& lengths, const int32_t* rec, int32_t lo, int32_t hi)
{
    int32_t deepest = kSeedDepth;
    for (int32_t i = lo; i < hi; ++i) {
        const int32_t length = lengths.of(rec + 2 * i);
        deepest = length > deepest ? length : deepest;
    }
    return deepest;
}

// <0, 0 or >0 as suffix a sorts before, with or after b as far as `limit` bytes, both
// equal up to depth.
inline int compare_prefixes(const uint8_t* t, int32_t n, int32_t a, int32_t b, int32_t depth, int32_t limit)
{
    const int32_t end_a = n - a, end_b = n - b;
    int32_t upto = limit;
    upto = end_a < upto ? end_a : upto;
    upto = end_b < upto ? end_b : upto;
    const uint8_t* x = t + a;
    const uint8_t* y = t + b;
    int32_t i = depth;
    for (; i + 8 <= upto; i += 8) {
        uint64_t u, v;
        memcpy(&u, x + i, 8);
        memcpy(&v, y + i, 8);
        if (u != v) {
            const int at = i + __builtin_ctzll(u ^ v) / 8;
            return x[at] < y[at] ? -1 : 1;
        }
    }
    for (; i < upto; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    if (upto < limit) return end_a < end_b ? -1 : 1;   // the shorter suffix ended
    return 0;
}

// Marks each record that compares equal to the one before it, from the last down so
// that every comparison sees unmarked lengths.
template <typename Equal>
void mark_ties(int32_t* rec, int32_t lo, int32_t hi, Equal equal)
{
    for (int32_t i = hi - 1; i > lo; --i)
        if (equal(i)) rec[2 * i + 1] = ~rec[2 * i + 1];
}

// Few records: insertion sort by whole comparison. Most differ within kSeedDepth
// bytes; only when two do not are the lengths looked up, for the depth of ties.
void sort_few(const uint8_t* t, const seed_lengths& lengths, int32_t* rec, int32_t lo, int32_t hi, int32_t depth)
{
    int32_t limit = depth > kSeedDepth ? depth : kSeedDepth;
    bool deep = false;
    auto cmp = [&](int32_t a, int32_t b) {
        const int32_t* x = rec + 2 * a;
        const int32_t* y = rec + 2 * b;
        int c = compare_prefixes(t, lengths.n, x[0], y[0], depth, limit);
        if (c == 0 && !deep) {
            // Every comparison so far found its difference above kSeedDepth, so it
            // stands at the deeper limit too.
            deep = true;
            limit = tie_depth(lengths, rec, lo, hi);
            c = compare_prefixes(t, lengths.n, x[0], y[0], depth, limit);
        }
        if (c != 0) return c;
        const int32_t length_x = lengths.of(x), length_y = lengths.of(y);
        return length_x < length_y ? -1 : length_x > length_y ? 1 : 0;
    };
    for (int32_t i = lo + 1; i < hi; ++i)
        for (int32_t j = i; j > lo && cmp(j, j - 1) < 0; --j) swap_records(rec, j, j - 1);
    mark_ties(rec, lo, hi, [&](int32_t i) { return cmp(i, i - 1) == 0; });
}

// Tied suffixes by substring length: a quicksort on the lengths alone.
void sort_by_length(const seed_lengths& lengths, int32_t* rec, int32_t lo, int32_t hi)
{
    while (hi - lo > 1) {
        const int32_t pivot = lengths.of(rec + 2 * (lo + (hi - lo) / 2));
        int32_t lt = lo, i = lo, gt = hi;
        while (i < gt) {
            const int32_t k = lengths.of(rec + 2 * i);
            if (k < pivot) {
                swap_records(rec, lt++, i++);
            } else if (k > pivot) {
                swap_records(rec, i, --gt);
            } else {
                ++i;
            }
        }
        if (lt - lo < hi - gt) {
            sort_by_length(lengths, rec, lo, lt);
            lo = gt;
        } else {
            sort_by_length(lengths, rec, gt, hi);
            hi = lt;
        }
    }
}

constexpr int32_t kFew = 12;

// Moves the records of [lo, hi) whose key is below `bound` to the front, in one pass
// without a branch on the keys; returns where the others begin.
int32_t split_before(const uint8_t* t, int32_t n, int32_t* rec, int32_t lo, int32_t hi, int32_t depth, uint64_t bound)
{
    int32_t below = lo;
    for (int32_t i = lo; i < hi; ++i) {
        uint64_t here, first;
        memcpy(&here, rec + 2 * i, 8);
        memcpy(&first, rec + 2 * below, 8);
        const bool less = key_at(t, n, rec[2 * i], depth) < bound;
        memcpy(rec + 2 * i, &first, 8);
        memcpy(rec + 2 * below, &here, 8);
        below += less;
    }
    return below;
}

}  // namespace

void sort_seed_suffixes(const uint8_t* t, const seed_lengths& lengths, int32_t* rec, int32_t count, int32_t depth,
                        std::vector<seed_range>& todo)
{
    const int32_t n = lengths.n;
    using range_t = seed_range;
    // Ranges left to sort. Each split goes on with its smallest part and keeps the
    // others.
    todo.clear();
    todo.push_back({0, count, depth});
    while (!todo.empty()) {
        range_t r = todo.back();
        todo.pop_back();
        while (r.hi - r.lo > 1) {
            const int32_t size = r.hi - r.lo;
            if (size <= kFew) {
                sort_few(t, lengths, rec, r.lo, r.hi, r.depth);
                break;
            }
            if (r.depth >= kSeedDepth && r.depth >= tie_depth(lengths, rec, r.lo, r.hi)) {
                sort_by_length(lengths, rec, r.lo, r.hi);
                mark_ties(rec, r.lo, r.hi,
                          [&](int32_t i) { return lengths.of(rec + 2 * i) == lengths.of(rec + 2 * (i - 1)); });
                break;
            }
            // Median of three keys as the pivot.
            uint64_t a = key_at(t, n, rec[2 * r.lo], r.depth);
            uint64_t b = key_at(t, n, rec[2 * (r.lo + size / 2)], r.depth);
            const uint64_t c = key_at(t, n, rec[2 * (r.hi - 1)], r.depth);
            if (a > b) std::swap(a, b);
            if (b > c) b = a > c ? a : c;
            const uint64_t pivot = b;
            // Three ways: [lo, lt) below, [lt, gt) equal, [gt, hi) above.
            const int32_t lt = split_before(t, n, rec, r.lo, r.hi, r.depth, pivot);
            const int32_t gt = split_before(t, n, rec, lt, r.hi, r.depth, pivot + 1);
            // Equal keys of fewer than seven bytes: the suffixes ended, so at most one.
            range_t parts[3] = {{r.lo, lt, r.depth}, {lt, (pivot & 0xFF) < 7 ? lt : gt, r.depth + 7}, {gt, r.hi, r.depth}};
            auto size_of = [](const range_t& x) { return x.hi - x.lo; };
            if (size_of(parts[0]) > size_of(parts[1])) std::swap(parts[0], parts[1]);
            if (size_of(parts[1]) > size_of(parts[2])) std::swap(parts[1], parts[2]);
            if (size_of(parts[0]) > size_of(parts[1])) std::swap(parts[0], parts[1]);
            if (size_of(parts[2]) > 1) todo.push_back(parts[2]);
            if (size_of(parts[1]) > 1) todo.push_back(parts[1]);
            r = parts[0];
        }
    }
}
