#include "diffengine/order_merge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "diffengine/parallel.h"

namespace {

// Kept entries are moved in runs of at most this many.
constexpr int64_t kCopyRun = 4096;

// Entries read ahead of the output that is about to overwrite them, in order: a
// ring filled and emptied in bulk.
class waiting_ring {
public:
    bool reserve(size_t capacity)
    {
        buf_.reset(new (std::nothrow) int32_t[capacity]);
        cap_ = capacity;
        return buf_ != nullptr;
    }
    size_t size() const { return size_; }
    void push(const int32_t* src, size_t count)
    {
        size_t at = (head_ + size_) % cap_;
        const size_t first = std::min(count, cap_ - at);
        memcpy(buf_.get() + at, src, first * sizeof(int32_t));
        memcpy(buf_.get(), src + first, (count - first) * sizeof(int32_t));
        size_ += count;
    }
    void pop(int32_t* dst, size_t count)
    {
        const size_t first = std::min(count, cap_ - head_);
        memcpy(dst, buf_.get() + head_, first * sizeof(int32_t));
        memcpy(dst + first, buf_.get(), (count - first) * sizeof(int32_t));
        drop(count);
    }
    void drop(size_t count)
    {
        head_ = (head_ + count) % cap_;
        size_ -= count;
    }

private:
    std::unique_ptr<int32_t[]> buf_;
    size_t cap_ = 0, head_ = 0, size_ = 0;
};

// A stretch of the array that keeps its length: inputs [r0, r1), holes [h0, h1) and
// inserts [i0, i1) of the lists; its output fills [r0, r1) again.
struct part_t {
    int64_t r0, r1;
    size_t h0, h1, i0, i1;
};

void merge_part(int32_t* a, const part_t& p, const std::vector<int32_t>& holes,
                const std::vector<order_insert_t>& inserts, waiting_ring& ring)
{
    int64_t w = p.r0, r = p.r0, read = p.r0;   // inputs [r, read) wait in the ring
    size_t h = p.h0, i = p.i0;
    // Inputs below `end` are taken into the ring before the output reaches them.
    auto keep_below = [&](int64_t end) {
        if (read < end) {
            ring.push(a + read, static_cast<size_t>(end - read));
            read = end;
        }
    };
    auto copy_inputs = [&](int64_t count) {
        if (w == r && read == r) {
            // Nothing waits and nothing shifts: the entries stay where they are.
            w = r = read = r + count;
            return;
        }
        while (count > 0) {
            const int64_t run = std::min(count, kCopyRun);
            keep_below(w + run);
            const int64_t from_ring = std::min(run, read - r);
            ring.pop(a + w, static_cast<size_t>(from_ring));
            memmove(a + w + from_ring, a + r + from_ring, static_cast<size_t>(run - from_ring) * sizeof(int32_t));
            w += run;
            r += run;
            read = std::max(read, r);
            count -= run;
        }
    };
    for (;;) {
        const int64_t next_hole = h < p.h1 ? holes[h] : p.r1;
        const int64_t next_insert = i < p.i1 ? inserts[i].gap : p.r1;
        copy_inputs(std::min(next_hole, next_insert) - r);
        if (i < p.i1 && inserts[i].gap == r) {
            keep_below(w + 1);
            a[w++] = inserts[i++].value;
        } else if (h < p.h1 && holes[h] == r) {
            if (read > r) ring.drop(1);
            ++r;
            read = std::max(read, r);
            ++h;
        } else {
            return;
        }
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
    std::vector<waiting_ring> rings(parts.size());
    for (size_t k = 0; k < parts.size(); ++k)
        if (!rings[k].reserve(parts[k].i1 - parts[k].i0 + static_cast<size_t>(kCopyRun) + 1)) return false;
    run_parallel(parts.size(), len, [&](size_t k) { merge_part(a, parts[k], holes, inserts, rings[k]); });
    return true;
}
