#include "diffengine/order_moves.h"

#include <algorithm>

void undo_rewrites(suffix_index_t* idx, uint8_t* t)
{
    for (size_t k = idx->runs.size(); k-- > 0;) {
        const rewritten_run_t& r = idx->runs[k];
        memcpy(t + r.pos, idx->saved.data() + r.saved, static_cast<size_t>(r.len));
    }
}

void redo_rewrites(suffix_index_t* idx, uint8_t* t)
{
    for (const rewritten_run_t& r : idx->runs)
        memcpy(t + r.pos, idx->saved.data() + r.saved + r.len, static_cast<size_t>(r.len));
}

namespace {

// How many suffixes of the indexed text begin with t[s, s + len), by bisection.
int64_t prefix_count(const suffix_index_t& idx, int64_t s, int64_t len)
{
    const uint8_t* t = idx.old;
    const int64_t n = idx.n;
    const int32_t* I = idx.I.data();
    // Below 0: the suffix sorts before the pattern; 0: it begins with it; above: after.
    auto side = [&](int64_t r) {
        const int64_t p = I[r];
        const int64_t lim = std::min(n - p, len);
        const int64_t l = match_from(t + p, t + s, lim, 0);
        if (l == len) return 0;
        if (l == lim) return -1;
        return t[p + l] < t[s + l] ? -1 : 1;
    };
    int64_t lo = 0, hi = n + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (side(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int64_t first = lo;
    hi = n + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (side(mid) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - first;
}

// The longest l such that the l bytes before position a occur somewhere else too:
// a suffix starting there shares those bytes with another one, so its place was
// decided by a byte at a or beyond. Shorter ones occur twice whenever a longer one
// does, so the bound is found by doubling and bisection; past `limit` it does not
// matter how far it goes.
int64_t repeated_reach(const suffix_index_t& idx, int64_t a, int64_t limit)
{
    auto repeated = [&](int64_t l) { return prefix_count(idx, a - l, l) >= 2; };
    int64_t good = 0, bad = std::min(a, limit) + 1;
    for (int64_t step = 1; good + step < bad; step *= 2) {
        if (!repeated(good + step)) {
            bad = good + step;
            break;
        }
        good += step;
    }
    while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        if (repeated(mid))
            good = mid;
        else
            bad = mid;
    }
    return good;
}

}  // namespace

// The suffixes whose order the rewrites can change, as sorted, disjoint [begin, end)
// spans, found on the text as it was before them: those starting in a rewritten
// run, and those before it whose common prefix with a neighbour reached into it
// (the byte that decided their place may be gone). The suffix just before a run
// always moves, so that every suffix kept keeps its leading key.
span_list moved_spans(const suffix_index_t& idx)
{
    span_list runs;
    for (const rewritten_run_t& r : idx.runs) runs.emplace_back(r.pos, r.pos + r.len);
    std::sort(runs.begin(), runs.end());
    span_list spans;
    for (const auto& run : runs) {
        if (!spans.empty() && run.first <= spans.back().second) {
            spans.back().second = std::max(spans.back().second, run.second);
            continue;
        }
        const int64_t a = run.first;
        const int64_t reach = repeated_reach(idx, a, idx.n / kMovedShare + 1);
        const int64_t begin = a - std::max<int64_t>(reach, a > 0 ? 1 : 0);
        if (!spans.empty() && begin <= spans.back().second) {
            spans.back().second = std::max(spans.back().second, run.second);
        } else {
            spans.emplace_back(begin, run.second);
        }
    }
    return spans;
}

