#include "diffengine/order_merge.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "diffengine/parallel.h"

namespace {

// A stretch of the array that keeps its length: inputs [r0, r1), holes [h0, h1) and
// inserts [i0, i1) of the lists; its output fills [r0, r1) again.
struct part_t {
    int64_t r0, r1;
    size_t h0, h1, i0, i1;
};

// Moves count entries from src to dst; short runs, the usual ones, without a call.
inline void move_entries(int32_t* dst, const int32_t* src, int64_t count)
{
    if (count > 16) {
        memmove(dst, src, static_cast<size_t>(count) * sizeof(int32_t));
    } else if (dst < src) {
        for (int64_t k = 0; k < count; ++k) dst[k] = src[k];
    } else {
        for (int64_t k = count; k-- > 0;) dst[k] = src[k];
    }
}

// Every run of kept entries (those between two holes or inserts, all moving by one
// shift) moves once, in bulk, to its place: those moving left in one pass from the
// start, each into room already vacated, those moving right in one pass from the
// end; then the inserts go into the places left between them.
void merge_part(int32_t* a, const part_t& p, const std::vector<int32_t>& holes,
                const std::vector<order_insert_t>& inserts)
{
    // A kept entry r moves by the inserts at or before it less the holes before it.
    int64_t shift = 0, from = p.r0;
    size_t h = p.h0, i = p.i0;
    for (;;) {
        const int64_t at = std::min(h < p.h1 ? holes[h] : p.r1, i < p.i1 ? inserts[i].gap : p.r1);
        if (at > from && shift < 0) move_entries(a + from + shift, a + from, at - from);
        if (at >= p.r1) break;
        for (; i < p.i1 && inserts[i].gap == at; ++i) ++shift;
        from = at;
        if (h < p.h1 && holes[h] == at) {
            --shift;
            ++h;
            ++from;
        }
    }
    // The same runs from the end down; inserts after the last entry move nothing.
    int64_t to = p.r1;
    h = p.h1;
    i = p.i1;
    for (; i > p.i0 && inserts[i - 1].gap == p.r1; --i) {
    }
    shift = static_cast<int64_t>(i - p.i0) - static_cast<int64_t>(p.h1 - p.h0);
    for (;;) {
        const int64_t at = std::max(h > p.h0 ? holes[h - 1] : p.r0 - 1, i > p.i0 ? inserts[i - 1].gap : p.r0 - 1);
        const bool hole = h > p.h0 && holes[h - 1] == at;
        from = at < p.r0 ? p.r0 : at + (hole ? 1 : 0);
        if (to > from && shift > 0) move_entries(a + from + shift, a + from, to - from);
        if (at < p.r0) break;
        for (; i > p.i0 && inserts[i - 1].gap == at; --i) --shift;
        if (hole) {
            ++shift;
            --h;
        }
        to = at;
    }
    // An insert goes in after the kept entries before its gap and the inserts before it.
    h = p.h0;
    for (i = p.i0; i < p.i1; ++i) {
        for (; h < p.h1 && holes[h] < inserts[i].gap; ++h) {
        }
        a[inserts[i].gap + static_cast<int64_t>(i - p.i0) - static_cast<int64_t>(h - p.h0)] = inserts[i].value;
    }
}

// Splits the array where as many inserts as holes lie before the split, so that the
// parts can be rebuilt independently; up to `count` parts, near equal in length.
std::vector<part_t> split_parts(int64_t len, const std::vector<int32_t>& holes,
                                const std::vector<order_insert_t>& inserts, size_t count)
{
    // Stretches [lo, hi] of split points with no growth before them.
    std::vector<std::pair<int64_t, int64_t>> even;
    int64_t balance = 0, from = 0;
    size_t h = 0, i = 0;
    while (h < holes.size() || i < inserts.size()) {
        const int64_t at = std::min<int64_t>(h < holes.size() ? holes[h] : len, i < inserts.size() ? inserts[i].gap : len);
        if (balance == 0 && from <= at) even.emplace_back(from, at);
        for (; i < inserts.size() && inserts[i].gap == at; ++i) ++balance;
        for (; h < holes.size() && holes[h] == at; ++h) --balance;
        from = at + 1;
    }
    if (balance == 0 && from <= len) even.emplace_back(from, len);
    std::vector<int64_t> splits{0};
    for (size_t k = 1; k < count; ++k) {
        const int64_t target = len * static_cast<int64_t>(k) / static_cast<int64_t>(count);
        auto it = std::lower_bound(even.begin(), even.end(), target,
                                   [](const std::pair<int64_t, int64_t>& s, int64_t t) { return s.second < t; });
        if (it == even.end()) break;
        const int64_t at = std::max(it->first, target);
        if (at > splits.back() && at < len) splits.push_back(at);
    }
    splits.push_back(len);
    std::vector<part_t> parts;
    for (size_t k = 0; k + 1 < splits.size(); ++k) {
        part_t p{splits[k], splits[k + 1], 0, 0, 0, 0};
        p.h0 = static_cast<size_t>(std::lower_bound(holes.begin(), holes.end(), p.r0) - holes.begin());
        p.h1 = static_cast<size_t>(std::lower_bound(holes.begin(), holes.end(), p.r1) - holes.begin());
        auto by_gap = [](const order_insert_t& x, int64_t g) { return x.gap < g; };
        p.i0 = static_cast<size_t>(std::lower_bound(inserts.begin(), inserts.end(), p.r0, by_gap) - inserts.begin());
        p.i1 = k + 2 == splits.size()
                   ? inserts.size()
                   : static_cast<size_t>(std::lower_bound(inserts.begin(), inserts.end(), p.r1, by_gap) - inserts.begin());
        parts.push_back(p);
    }
    return parts;
}

}  // namespace

bool merge_in_place(int32_t* a, int64_t len, const std::vector<int32_t>& holes, const std::vector<order_insert_t>& inserts)
{
    const std::vector<part_t> parts = split_parts(len, holes, inserts, diff_worth_threads(len) ? diff_threads() : 1);
    run_parallel(parts.size(), len, [&](size_t k) { merge_part(a, parts[k], holes, inserts); });
    return true;
}
