#include "diffengine/order_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diffengine/parallel.h"

namespace {

// A stretch of the array rebuilt by one task: inputs [r0, r1), holes [h0, h1) and
// inserts [i0, i1) of the lists; its output begins at r0 + shift, shift being the
// inserts less the holes before r0, and ends where the next part's begins. Where
// parts meet, one part's output covers entries of the other's input: those entries
// are copied aside before any part starts, and read from there (head: the first
// entries of the input, tail: the last).
struct part_t {
    int64_t r0, r1;
    size_t h0, h1, i0, i1;
    int64_t shift = 0;
    std::vector<int32_t> head, tail;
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

// Moves the part's input entries [from, from + count) by `by`, those of the head and
// tail from their copies; the pieces in the order that reads every entry before it
// is written over.
void move_input(int32_t* a, const part_t& p, int64_t from, int64_t count, int64_t by)
{
    const int64_t end = from + count;
    const int64_t head_end = std::clamp(p.r0 + static_cast<int64_t>(p.head.size()), from, end);
    const int64_t tail_begin = std::clamp(p.r1 - static_cast<int64_t>(p.tail.size()), head_end, end);
    auto head = [&] {
        if (head_end > from)
            memcpy(a + from + by, p.head.data() + (from - p.r0), static_cast<size_t>(head_end - from) * sizeof(int32_t));
    };
    auto middle = [&] { move_entries(a + head_end + by, a + head_end, tail_begin - head_end); };
    auto tail = [&] {
        if (end > tail_begin) {
            const int64_t at = tail_begin - (p.r1 - static_cast<int64_t>(p.tail.size()));
            memcpy(a + tail_begin + by, p.tail.data() + at, static_cast<size_t>(end - tail_begin) * sizeof(int32_t));
        }
    };
    if (by < 0) {
        head();
        middle();
        tail();
    } else {
        tail();
        middle();
        head();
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
    int64_t shift = p.shift, from = p.r0;
    size_t h = p.h0, i = p.i0;
    for (;;) {
        const int64_t at = std::min(h < p.h1 ? holes[h] : p.r1, i < p.i1 ? inserts[i].gap : p.r1);
        if (at > from && shift < 0) move_input(a, p, from, at - from, shift);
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
    shift = p.shift + static_cast<int64_t>(i - p.i0) - static_cast<int64_t>(p.h1 - p.h0);
    for (;;) {
        const int64_t at = std::max(h > p.h0 ? holes[h - 1] : p.r0 - 1, i > p.i0 ? inserts[i - 1].gap : p.r0 - 1);
        const bool hole = h > p.h0 && holes[h - 1] == at;
        from = at < p.r0 ? p.r0 : at + (hole ? 1 : 0);
        if (to > from && shift > 0) move_input(a, p, from, to - from, shift);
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
        a[inserts[i].gap + p.shift + static_cast<int64_t>(i - p.i0) - static_cast<int64_t>(h - p.h0)] = inserts[i].value;
    }
}

// Parts the array is split into when it is rebuilt on threads; the split is the same
// whatever the number of threads.
constexpr size_t kMergeParts = 32;

// Splits the array into up to `count` parts of even length. Where parts meet, the
// output of one may cover at most a quarter of the other's input; a meeting point
// where more would be covered is left out, the parts on either side made one.
std::vector<part_t> split_parts(const int32_t* a, int64_t len, const std::vector<int32_t>& holes,
                                const std::vector<order_insert_t>& inserts, size_t count)
{
    const int64_t even = len / static_cast<int64_t>(count);
    std::vector<part_t> parts;
    parts.push_back(part_t{0, len, 0, holes.size(), 0, inserts.size(), 0, {}, {}});
    for (size_t k = 1; k < count && even > 0; ++k) {
        const int64_t at = even * static_cast<int64_t>(k);
        const size_t h = static_cast<size_t>(std::lower_bound(holes.begin(), holes.end(), at) - holes.begin());
        const size_t i = static_cast<size_t>(std::lower_bound(inserts.begin(), inserts.end(), at,
                                                              [](const order_insert_t& x, int64_t g) { return x.gap < g; }) -
                                             inserts.begin());
        const int64_t shift = static_cast<int64_t>(i) - static_cast<int64_t>(h);
        if (std::abs(shift) * 4 > even) continue;
        part_t& before = parts.back();
        part_t next{at, before.r1, h, before.h1, i, before.i1, shift, {}, {}};
        before.r1 = at;
        before.h1 = h;
        before.i1 = i;
        parts.push_back(std::move(next));
    }
    // The entries one part's output covers in its neighbour's input.
    for (size_t k = 1; k < parts.size(); ++k) {
        const part_t& p = parts[k];
        if (p.shift > 0) parts[k].head.assign(a + p.r0, a + p.r0 + p.shift);
        if (p.shift < 0) parts[k - 1].tail.assign(a + p.r0 + p.shift, a + p.r0);
    }
    return parts;
}

}  // namespace

bool merge_in_place(int32_t* a, int64_t len, const std::vector<int32_t>& holes, const std::vector<order_insert_t>& inserts)
{
    std::vector<part_t> parts;
    try {
        parts = split_parts(a, len, holes, inserts, diff_worth_threads(len) ? kMergeParts : 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    run_parallel(parts.size(), len, [&](size_t k) { merge_part(a, parts[k], holes, inserts); });
    return true;
}
