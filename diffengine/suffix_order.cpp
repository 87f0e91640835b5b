#include "diffengine/suffix_order.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "diffengine/engine_state.h"

namespace {

// Above this share of moved suffixes a whole sort is cheaper than moving them.
constexpr int64_t kMovedShare = 8;
// Comparison work one update may spend before a whole sort is cheaper: 8-byte steps,
// plus a charge per comparison for reaching two suffixes at random places.
constexpr int64_t kCompareCharge = 24;
constexpr int64_t kWorkPerByte = 24;
// Most whole sorts in a row after updates were given up.
constexpr int32_t kLongestWait = 64;
// Up to this many spans of moved suffixes are tested one by one, not through a bitmap.
constexpr size_t kFewSpans = 4;
// Rewritten runs closer than this are recorded as one.
constexpr int64_t kRunJoin = 16;

// Thrown out of a comparison once the update has spent its budget.
struct over_budget {};

// Suffix comparisons over the current text, charged against one update's budget.
class suffix_compare {
public:
    suffix_compare(const uint8_t* t, int64_t n) : t_(t), n_(n), left_(n * kWorkPerByte + 4096) {}

    // Common prefix length of suffixes a and b, known to be at least `from`.
    int64_t common(int64_t a, int64_t b, int64_t from)
    {
        const int64_t l = match_from(t_ + a, t_ + b, std::min(n_ - a, n_ - b), from);
        left_ -= kCompareCharge + (l - from) / 8;
        if (left_ < 0) throw over_budget();
        return l;
    }
    // Whether suffix a sorts before suffix b, given their common prefix length l.
    bool before(int64_t a, int64_t b, int64_t l) const
    {
        if (a + l == n_) return true;
        if (b + l == n_) return false;
        return t_[a + l] < t_[b + l];
    }

private:
    const uint8_t* t_;
    int64_t n_;
    int64_t left_;
};

int whole_sort(suffix_index_t* idx, const uint8_t* old, int64_t n)
{
    idx->valid = false;
    idx->near_ready = false;
    idx->changed.clear();
    try {
        idx->I.resize(static_cast<size_t>(n) + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Any correct suffix sort gives the same array: suffixes are distinct and a
    // proper prefix sorts first, as the empty suffix at I[0] does.
    idx->I[0] = static_cast<int32_t>(n);
    if (n > 0 && divsufsort(old, idx->I.data() + 1, static_cast<saidx_t>(n)) != 0) return -1;
    idx->old = old;
    idx->n = n;
    idx->valid = true;
    ++idx->whole_sorts;
    return 0;
}

int32_t right_lcp(const suffix_index_t& idx, int64_t r)
{
    return r < idx.n ? idx.lcp[static_cast<size_t>(r) + 1] : 0;
}

// Common prefix lengths of neighbours in I (Kasai's method: along the text, each
// suffix shares at least one byte less with its predecessor than the suffix before
// it did), then each suffix's longer one. near doubles as the predecessor table.
bool build_near(suffix_index_t* idx)
{
    const int64_t n = idx->n;
    const uint8_t* t = idx->old;
    try {
        idx->lcp.resize(static_cast<size_t>(n) + 1);
        idx->near.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t* I = idx->I.data();
    int32_t* L = idx->lcp.data();
    int32_t* P = idx->near.data();
    for (int64_t r = 1; r <= n; ++r) P[I[r]] = I[r - 1];
    int64_t h = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = P[i];
        h = j == n ? 0 : match_from(t + i, t + j, std::min(n - i, n - j), h);
        P[i] = static_cast<int32_t>(h);
        if (h > 0) --h;
    }
    L[0] = 0;
    for (int64_t r = 1; r <= n; ++r) L[r] = P[I[r]];
    for (int64_t r = 1; r <= n; ++r) P[I[r]] = std::max(L[r], right_lcp(*idx, r));
    idx->near_ready = true;
    return true;
}

// The suffixes whose order can have changed: those starting in a rewritten run, and
// those before it whose common prefix with a neighbour reached into it (the byte
// that decided their place may be gone). The reach p + near[p] never decreases
// along the text, so the second kind is a run ending at the rewritten one.
// Returns false when they are too many to move one by one.
bool moved_spans(suffix_index_t* idx, std::vector<int64_t>* spans, int64_t* count)
{
    std::vector<int64_t>& c = idx->changed;
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (size_t k = 0; k + 1 < c.size(); k += 2) runs.emplace_back(c[k], c[k + 1]);
    std::sort(runs.begin(), runs.end());
    const int32_t* near = idx->near.data();
    *count = 0;
    for (const auto& run : runs) {
        const int64_t lowest = spans->empty() ? 0 : spans->back();
        int64_t a = std::max(run.first, lowest);
        while (a > lowest && a - 1 + near[a - 1] >= run.first) --a;
        const int64_t end = std::max(run.second, lowest);
        if (!spans->empty() && a <= lowest) {
            *count += end - lowest;
            spans->back() = end;
        } else {
            *count += end - a;
            spans->push_back(a);
            spans->push_back(end);
        }
        if (*count > idx->n / kMovedShare) return false;
    }
    return true;
}

struct moved_t {
    int32_t gap;    // how many kept suffixes sort before it
    int32_t pos;
    int32_t l_lo;   // common prefix with the kept suffix before it
    int32_t l_hi;   // and with the kept suffix after it (0 when none)
};

// Takes the moved suffixes out of I and lcp, keeping the others in order: two
// kept suffixes keep their order and their common prefix, which is the least lcp
// between them. Returns the count of kept ones; *relinked gets the kept ranks whose
// predecessor changed.
template <typename IsMoved>
int64_t take_out(suffix_index_t* idx, IsMoved is_moved, std::vector<moved_t>* moved, std::vector<int32_t>* relinked)
{
    int32_t* I = idx->I.data();
    int32_t* L = idx->lcp.data();
    const int64_t n = idx->n;
    int64_t w = 1;
    int32_t carry = 0;
    bool gap = false;
    for (int64_t r = 1; r <= n; ++r) {
        const int32_t s = I[r];
        if (is_moved(s)) {
            carry = gap ? std::min(carry, L[r]) : L[r];
            gap = true;
            moved->push_back(moved_t{0, s, 0, 0});
            continue;
        }
        I[w] = s;
        L[w] = gap ? std::min(carry, L[r]) : L[r];
        if (gap) relinked->push_back(static_cast<int32_t>(w));
        gap = false;
        ++w;
    }
    return w;
}

// Sets each moved suffix's gap: how many of the kept suffixes I[0, kept) sort before
// it (I[0], the empty suffix, always does). Each is a bisection that skips the prefix
// shared with both ends; they run in groups, in step, so that the memory reads of a
// group overlap instead of waiting one after another.
void find_gaps(const uint8_t* t, const int32_t* I, int64_t kept, std::vector<moved_t>* moved, suffix_compare& cmp)
{
    constexpr size_t kGroup = 16;
    int64_t lo[kGroup], hi[kGroup], l_lo[kGroup], l_hi[kGroup], mid[kGroup];
    for (size_t first = 0; first < moved->size(); first += kGroup) {
        moved_t* m = moved->data() + first;
        const size_t count = std::min(kGroup, moved->size() - first);
        for (size_t k = 0; k < count; ++k) {
            lo[k] = 0;
            hi[k] = kept;
            l_lo[k] = l_hi[k] = 0;
        }
        for (bool open = true; open;) {
            open = false;
            for (size_t k = 0; k < count; ++k) {
                mid[k] = lo[k] + (hi[k] - lo[k]) / 2;
                __builtin_prefetch(I + mid[k]);
            }
            for (size_t k = 0; k < count; ++k)
                if (hi[k] - lo[k] > 1) __builtin_prefetch(t + I[mid[k]] + std::min(l_lo[k], l_hi[k]));
            for (size_t k = 0; k < count; ++k) {
                if (hi[k] - lo[k] <= 1) continue;
                const int64_t other = I[mid[k]];
                const int64_t l = cmp.common(m[k].pos, other, std::min(l_lo[k], l_hi[k]));
                if (cmp.before(other, m[k].pos, l)) {
                    lo[k] = mid[k];
                    l_lo[k] = l;
                } else {
                    hi[k] = mid[k];
                    l_hi[k] = l;
                }
                open = open || hi[k] - lo[k] > 1;
            }
        }
        for (size_t k = 0; k < count; ++k) {
            m[k].gap = static_cast<int32_t>(hi[k]);
            m[k].l_lo = static_cast<int32_t>(l_lo[k]);
            m[k].l_hi = static_cast<int32_t>(l_hi[k]);
        }
    }
}

// Merges the sorted moved suffixes back in from the end, with their common prefixes
// with their neighbours; *placed gets their ranks.
void merge_back(suffix_index_t* idx, int64_t kept, const std::vector<moved_t>& moved, suffix_compare& cmp,
                std::vector<int32_t>* placed)
{
    int32_t* I = idx->I.data();
    int32_t* L = idx->lcp.data();
    int64_t k = kept;   // kept suffixes I[0, k) not yet placed
    int64_t w = idx->n + 1;
    for (size_t j = moved.size(); j-- > 0;) {
        const moved_t& m = moved[j];
        const int64_t run = k - m.gap;
        w -= run;
        k -= run;
        memmove(I + w, I + k, static_cast<size_t>(run) * sizeof(int32_t));
        memmove(L + w, L + k, static_cast<size_t>(run) * sizeof(int32_t));
        if (run > 0) L[w] = m.l_hi;
        --w;
        I[w] = m.pos;
        // Two moved suffixes in one gap share at least what either shares with the
        // kept suffixes around the gap.
        if (j > 0 && moved[j - 1].gap == m.gap)
            L[w] = static_cast<int32_t>(cmp.common(moved[j - 1].pos, m.pos, std::max(m.l_lo, moved[j - 1].l_hi)));
        else
            L[w] = m.l_lo;
        placed->push_back(static_cast<int32_t>(w));
    }
}

// Updates the order after the rewrites in idx->changed; false when a whole sort is
// the cheaper way (the arrays are then left for it to rebuild).
bool update_order(suffix_index_t* idx)
{
    if (!idx->near_ready) return false;
    const int64_t n = idx->n;
    std::vector<int64_t> spans;
    int64_t count = 0;
    if (!moved_spans(idx, &spans, &count)) return false;
    idx->near_ready = false;
    try {
        std::vector<moved_t> moved;
        std::vector<int32_t> relinked, placed;
        moved.reserve(static_cast<size_t>(count));
        int64_t kept = 0;
        if (spans.size() <= 2 * kFewSpans) {
            // Usually one span per entry: testing it beats a bitmap read per suffix.
            kept = take_out(idx, [&](int64_t p) {
                for (size_t k = 0; k < spans.size(); k += 2)
                    if (p >= spans[k] && p < spans[k + 1]) return true;
                return false;
            }, &moved, &relinked);
        } else {
            std::vector<uint64_t> marked(static_cast<size_t>(n / 64 + 1), 0);
            for (size_t k = 0; k < spans.size(); k += 2)
                for (int64_t p = spans[k]; p < spans[k + 1]; ++p)
                    marked[static_cast<size_t>(p) >> 6] |= uint64_t{1} << (p & 63);
            kept = take_out(idx, [&](int64_t p) { return (marked[static_cast<size_t>(p) >> 6] >> (p & 63) & 1) != 0; },
                            &moved, &relinked);
        }

        suffix_compare cmp(idx->old, n);
        int32_t* I = idx->I.data();
        int32_t* L = idx->lcp.data();
        find_gaps(idx->old, I, kept, &moved, cmp);
        std::sort(moved.begin(), moved.end(), [&](const moved_t& a, const moved_t& b) {
            if (a.gap != b.gap) return a.gap < b.gap;
            if (a.pos == b.pos) return false;
            // Both share at least the shorter prefix each shares with a gap's end.
            const int64_t known = std::max(std::min(a.l_lo, b.l_lo), std::min(a.l_hi, b.l_hi));
            return cmp.before(a.pos, b.pos, cmp.common(a.pos, b.pos, known));
        });
        // Kept ranks whose predecessor changed, as ranks of the merged order.
        size_t j = 0;
        for (int32_t& r : relinked) {
            while (j < moved.size() && moved[j].gap <= r) ++j;
            r += static_cast<int32_t>(j);
        }
        merge_back(idx, kept, moved, cmp, &placed);

        int32_t* near = idx->near.data();
        auto refresh = [&](int64_t r) {
            if (r >= 1 && r <= n) near[I[r]] = std::max(L[r], right_lcp(*idx, r));
        };
        for (int64_t r : placed) {
            refresh(r - 1);
            refresh(r);
            refresh(r + 1);
        }
        for (int64_t r : relinked) {
            refresh(r - 1);
            refresh(r);
        }
        refresh(n);   // its successor may have moved away
    } catch (const over_budget&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    idx->changed.clear();
    idx->near_ready = true;
    return true;
}

}  // namespace

int suffix_sort(suffix_index_t* idx, const uint8_t* old, int64_t n)
{
    if (idx->valid && idx->old == old && idx->n == n) {
        if (idx->changed.empty()) return 0;
        if (g_diff_engine.incremental_order && idx->near_ready) {
            if (update_order(idx)) {
                idx->backoff = 1;
                return 0;
            }
            idx->retry_wait = idx->backoff;
            idx->backoff = std::min(idx->backoff * 4, kLongestWait);
        } else if (idx->retry_wait > 0) {
            --idx->retry_wait;
        }
    }
    return whole_sort(idx, old, n);
}

void suffix_index_rewrite(suffix_index_t* idx, uint8_t* text, int64_t pos, const uint8_t* src, int64_t len)
{
    const int64_t searched = std::min(len, idx->n - pos);
    if (idx->valid && text == idx->old && searched > 0) {
        // The common prefixes belong to the text the order was made for: the one
        // still here before the first rewrite.
        if (g_diff_engine.incremental_order && idx->changed.empty() && !idx->near_ready && idx->retry_wait == 0) build_near(idx);
        std::vector<int64_t>& c = idx->changed;
        int64_t p = 0;
        while (p < searched) {
            p = match_from(text + pos, src, searched, p);
            if (p == searched) break;
            int64_t q = p + 1;
            while (q < searched && text[pos + q] != src[q]) ++q;
            // Runs a few equal bytes apart count as one: fewer runs to keep, and
            // treating equal bytes as rewritten only moves a few more suffixes.
            if (!c.empty() && c.back() <= pos + p && pos + p - c.back() <= kRunJoin) {
                c.back() = pos + q;
            } else {
                c.push_back(pos + p);
                c.push_back(pos + q);
            }
            p = q;
        }
    }
    memcpy(text + pos, src, static_cast<size_t>(len));
}
