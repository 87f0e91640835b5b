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
// parts can be rebuilt independently; up to `count` parts, each split at the first
// such point from an even split on.
std::vector<part_t> split_parts(int64_t len, const std::vector<int32_t>& holes,
                                const std::vector<order_insert_t>& inserts, size_t count)
{
    std::vector<part_t> parts;
    part_t part{0, len, 0, holes.size(), 0, inserts.size()};
    size_t h = 0, i = 0;   // holes and inserts before `at`
    int64_t at = 0;
    for (size_t k = 1; k < count && at < len; ++k) {
        const int64_t target = len * static_cast<int64_t>(k) / static_cast<int64_t>(count);
        if (target > at) {
            at = target;
            h = static_cast<size_t>(std::lower_bound(holes.begin() + static_cast<std::ptrdiff_t>(h), holes.end(), at) -
                                    holes.begin());
            i = static_cast<size_t>(std::lower_bound(inserts.begin() + static_cast<std::ptrdiff_t>(i), inserts.end(), at,
                                                     [](const order_insert_t& x, int64_t g) { return x.gap < g; }) -
                                    inserts.begin());
        }
        // Past the next place where holes or inserts lie until they even out.
        while (h != i && at < len) {
            const int64_t next = std::min<int64_t>(h < holes.size() ? holes[h] : len, i < inserts.size() ? inserts[i].gap : len);
            at = std::min(next + 1, len);
            for (; h < holes.size() && holes[h] < at; ++h) {
            }
            for (; i < inserts.size() && inserts[i].gap < at; ++i) {
            }
        }
        if (at >= len || at <= part.r0) continue;
        parts.push_back(part_t{part.r0, at, part.h0, h, part.i0, i});
        part = part_t{at, len, h, holes.size(), i, inserts.size()};
    }
    parts.push_back(part);
    return parts;
}

}  // namespace

bool merge_in_place(int32_t* a, int64_t len, const std::vector<int32_t>& holes, const std::vector<order_insert_t>& inserts)
{
    const std::vector<part_t> parts = split_parts(len, holes, inserts, diff_worth_threads(len) ? diff_threads() : 1);
    run_parallel(parts.size(), len, [&](size_t k) { merge_part(a, parts[k], holes, inserts); });
    return true;
}
