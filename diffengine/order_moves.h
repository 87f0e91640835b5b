// Which suffixes a rewrite of the text moves in its sorted order, and the text as it
// was before the rewrites: what an update of the order starts from.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "diffengine/suffix_order.h"

// Above this share of moved suffixes a whole sort is cheaper than moving them.
constexpr int64_t kMovedShare = 8;
// Up to this many spans of moved suffixes are tested one by one, not through a bitmap.
constexpr size_t kFewSpans = 4;

using span_list = std::vector<std::pair<int64_t, int64_t>>;

// The suffixes whose order the rewrites in idx.runs can change, as sorted, disjoint
// [begin, end) spans, found with the text as it was before them.
span_list moved_spans(const suffix_index_t& idx);

// Puts the bytes before the rewrites back into the text t, and the rewrites again.
void undo_rewrites(suffix_index_t* idx, uint8_t* t);
void redo_rewrites(suffix_index_t* idx, uint8_t* t);

// The text's bytes as they were before the rewrites, read through the saved runs:
// found by bisection among runs that do not overlap (one rewrite per position, the
// usual case), else the first rewrite of a position holds its oldest byte.
class old_bytes_t {
public:
    explicit old_bytes_t(const suffix_index_t& idx) : idx_(idx)
    {
        for (size_t k = 0; k < idx.runs.size(); ++k) by_pos_.push_back(k);
        std::sort(by_pos_.begin(), by_pos_.end(),
                  [&](size_t a, size_t b) { return idx.runs[a].pos < idx.runs[b].pos; });
        for (size_t k = 1; k < by_pos_.size() && disjoint_; ++k) {
            const rewritten_run_t& before = idx.runs[by_pos_[k - 1]];
            disjoint_ = before.pos + before.len <= idx.runs[by_pos_[k]].pos;
        }
    }
    uint8_t operator[](int64_t i) const
    {
        if (!disjoint_) {
            for (const rewritten_run_t& r : idx_.runs)
                if (i >= r.pos && i < r.pos + r.len) return idx_.saved[r.saved + static_cast<size_t>(i - r.pos)];
            return idx_.old[i];
        }
        auto after = std::upper_bound(by_pos_.begin(), by_pos_.end(), i,
                                      [&](int64_t p, size_t k) { return p < idx_.runs[k].pos; });
        if (after != by_pos_.begin()) {
            const rewritten_run_t& r = idx_.runs[*(after - 1)];
            if (i < r.pos + r.len) return idx_.saved[r.saved + static_cast<size_t>(i - r.pos)];
        }
        return idx_.old[i];
    }

    // The same bytes read at positions that never go down from one read to the next:
    // the runs are walked instead of searched.
    class walker {
    public:
        explicit walker(const old_bytes_t& bytes) : bytes_(bytes) {}
        uint8_t operator[](int64_t i) const
        {
            if (!bytes_.disjoint_) return bytes_[i];
            const suffix_index_t& idx = bytes_.idx_;
            for (; next_ < bytes_.by_pos_.size(); ++next_) {
                const rewritten_run_t& r = idx.runs[bytes_.by_pos_[next_]];
                if (i < r.pos) break;
                if (i < r.pos + r.len) return idx.saved[r.saved + static_cast<size_t>(i - r.pos)];
            }
            return idx.old[i];
        }

    private:
        const old_bytes_t& bytes_;
        mutable size_t next_ = 0;   // the first run that does not end before the last read
    };

private:
    const suffix_index_t& idx_;
    std::vector<size_t> by_pos_;
    bool disjoint_ = true;
};

// Whether a suffix moves, for a few spans: two comparisons each. any16 tells
// whether any of 16 entries does, in a few vector operations: entries of moved
// suffixes are rare, and the whole order is searched for them.
using lanes4_t = uint32_t __attribute__((vector_size(16)));

inline bool any_in_span(const int32_t* v, uint32_t begin, uint32_t len)
{
    const lanes4_t b = {begin, begin, begin, begin}, l = {len, len, len, len};
    lanes4_t hit = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        lanes4_t x;
        memcpy(&x, v + 4 * k, sizeof(x));
        hit |= reinterpret_cast<lanes4_t>(x - b < l);
    }
    uint64_t w[2];
    memcpy(w, &hit, sizeof(w));
    return (w[0] | w[1]) != 0;
}

struct few_spans {
    int64_t begin[kFewSpans];
    uint64_t len[kFewSpans];
    size_t count = 0;

    bool operator()(int64_t p) const
    {
        for (size_t k = 0; k < count; ++k)
            if (static_cast<uint64_t>(p - begin[k]) < len[k]) return true;
        return false;
    }
    bool any16(const int32_t* v) const
    {
        for (size_t k = 0; k < count; ++k)
            if (any_in_span(v, static_cast<uint32_t>(begin[k]), static_cast<uint32_t>(len[k]))) return true;
        return false;
    }
};

// The usual case: one span, one rewritten piece per entry.
struct one_span {
    int64_t begin;
    uint64_t len;

    bool operator()(int64_t p) const { return static_cast<uint64_t>(p - begin) < len; }
    bool any16(const int32_t* v) const
    {
        return any_in_span(v, static_cast<uint32_t>(begin), static_cast<uint32_t>(len));
    }
};

// Many spans: one bit per start position.
struct marked_positions {
    const uint64_t* bits;
    int64_t n;

    bool operator()(int64_t p) const { return p < n && (bits[static_cast<size_t>(p) >> 6] >> (p & 63) & 1) != 0; }
    bool any16(const int32_t*) const { return true; }
};
