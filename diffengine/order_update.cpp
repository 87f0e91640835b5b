#include "diffengine/order_update.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "diffengine/order_merge.h"
#include "diffengine/order_moves.h"
#include "diffengine/parallel.h"
#include "diffengine/suffix_match.h"

// A rewrite changes the order of the suffixes starting in the rewritten bytes and of
// those just before whose place was decided by a byte there; all others keep their
// order. Those moved are taken out and put back at their places among the kept ones:
// each one's place lies in its leading key's bucket of the order as it was, found by
// bisection there, or near the old place of its twin, a moved suffix whose old bytes
// its new bytes repeat (an entry that rebuilds code shifted by an insertion writes
// the bytes it overwrites a little further on).

namespace {

// Comparison work one update may spend before a whole sort is cheaper: 8-byte steps,
// plus a charge per comparison for reaching two suffixes at random places.
constexpr int64_t kCompareCharge = 24;
constexpr int64_t kWorkPerByte = 96;
// Moved suffixes handled by one task; the work is split the same way whatever the
// number of threads. The search for twins carries its shift from one suffix to the
// next, so its tasks are longer; placing one suffix does not depend on the others,
// and smaller tasks even out the threads' shares at the end of the step.
constexpr size_t kBatch = 1024;
constexpr size_t kPlaceBatch = 128;
// A twin repeats at least kTwinMin bytes (fewer leave too many suffixes around its
// old place); at most kTwinCap are compared.
constexpr int64_t kTwinMin = 8;
constexpr int64_t kTwinCap = 256;
// A shift to the twins is given up after this many suffixes in a row without one;
// after a search for a twin found none, the next suffixes do without one.
constexpr int64_t kShiftTries = 24;
constexpr int64_t kSearchGap = 32;

// Thrown out of a comparison once the update has spent its budget.
struct over_budget {};

// The comparison work one update may spend, shared by the threads that place its
// suffixes: however the work falls on the batches, the update gives up only when
// it has spent as much as a whole sort would take.
class work_budget {
public:
    explicit work_budget(int64_t units) : left_(units) {}
    bool take(int64_t units) { return left_.fetch_sub(units) >= units; }
    void give_back(int64_t units) { left_.fetch_add(units); }

private:
    std::atomic<int64_t> left_;
};

// Suffix comparisons over the current text, charged against the update's budget in
// chunks.
class suffix_compare {
public:
    suffix_compare(const uint8_t* t, int64_t n, work_budget* budget) : t_(t), n_(n), budget_(budget) {}
    // What was taken and not spent goes back, for the comparisons of other tasks.
    ~suffix_compare()
    {
        if (left_ > 0) budget_->give_back(left_);
    }
    suffix_compare(const suffix_compare&) = delete;
    suffix_compare& operator=(const suffix_compare&) = delete;

    // Common prefix length of suffixes a and b, known to be at least `from`.
    int64_t common(int64_t a, int64_t b, int64_t from)
    {
        const int64_t l = match_from(t_ + a, t_ + b, std::min(n_ - a, n_ - b), from);
        left_ -= kCompareCharge + (l - from) / 8;
        while (left_ < 0) {
            if (!budget_->take(kChunk)) throw over_budget();
            left_ += kChunk;
        }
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
    static constexpr int64_t kChunk = 1 << 16;
    const uint8_t* t_;
    int64_t n_;
    work_budget* budget_;
    int64_t left_ = 0;
};

// The moved suffixes are order_insert_t records {gap, value = position}, in text
// order: gap holds where the search for the suffix's place starts (its twin's old
// entry, -1 for a bisection), then its place: the index, in the order as it was, of
// the entry in front of which it goes.

// Records each moved suffix's entry in the order as it was (index_of gives a
// position's index among the moved suffixes); the order is read in slices side by
// side.
template <typename IsMoved, typename IndexOf>
void record_old_ranks(const std::vector<int32_t>& I, IsMoved is_moved, IndexOf index_of, int32_t* old_rank)
{
    constexpr size_t kSlices = 16;
    const size_t len = I.size();
    run_parallel(kSlices, static_cast<int64_t>(len), [&](size_t k) {
        const IsMoved moved = is_moved;
        const int32_t* at = I.data();
        const size_t end = len * (k + 1) / kSlices;
        size_t r = len * k / kSlices;
        auto record = [&](size_t e) {
            if (moved(at[e])) old_rank[index_of(at[e])] = static_cast<int32_t>(e);
        };
        for (; r + 16 <= end; r += 16)
            if (moved.any16(at + r))
                for (size_t e = r; e < r + 16; ++e) record(e);
        for (; r < end; ++r) record(r);
    });
}

// Tasks of a sort's last step; the work is split the same way whatever the number
// of threads.
constexpr size_t kSortGroups = 64;

// Up to this many records are sorted through a copy of them, the faster way for the
// few an update of a small image moves; more in place, as their copy would add to the
// peak memory.
constexpr size_t kCopiedSort = size_t{1} << 14;

// Sorts a[0, count) by key (below 2^bits) through a buffer as long as the records: a
// pass per digit of up to 11 bits, from the lowest, each keeping the order of the one
// before.
template <typename T, typename Key>
void sort_by_digits(T* a, size_t count, int bits, Key key)
{
    const int passes = (bits + 10) / 11, width = (bits + passes - 1) / passes;
    const size_t mask = (size_t{1} << width) - 1;
    std::vector<T> other(count);
    std::vector<uint32_t> at(mask + 2);
    T* from = a;
    T* to = other.data();
    for (int shift = 0; shift < bits; shift += width) {
        auto digit = [&](const T& v) { return (static_cast<size_t>(key(v)) >> shift) & mask; };
        std::fill(at.begin(), at.end(), 0);
        for (size_t i = 0; i < count; ++i) ++at[digit(from[i]) + 1];
        for (size_t d = 1; d < at.size(); ++d) at[d] += at[d - 1];
        for (size_t i = 0; i < count; ++i) to[at[digit(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) std::copy(from, from + count, a);
}

// Sorts a[0, count) in place by key (below 2^bits): a few records by digits; many by
// the top bits, a bucket for a few records, moving every record once into its
// bucket, then each bucket by comparison.
template <typename T, typename Key>
void sort_by_key(T* a, size_t count, int bits, Key key)
{
    if (count <= kCopiedSort) {
        sort_by_digits(a, count, bits, key);
        return;
    }
    int digit_bits = 8;
    while (digit_bits < 14 && (size_t{4} << digit_bits) < count) ++digit_bits;
    const int shift = std::max(0, bits - digit_bits);
    auto digit = [&](const T& v) { return static_cast<size_t>(key(v)) >> shift; };
    std::vector<uint32_t> next(size_t{1} << digit_bits), end(size_t{1} << digit_bits);
    for (size_t i = 0; i < count; ++i) ++end[digit(a[i])];
    uint32_t sum = 0;
    for (size_t b = 0; b < end.size(); ++b) {
        next[b] = sum;
        sum += end[b];
        end[b] = sum;
    }
    for (size_t b = 0; b < end.size(); ++b) {
        while (next[b] < end[b]) {
            T v = a[next[b]];
            for (size_t d = digit(v); d != b; d = digit(v)) std::swap(v, a[next[d]++]);
            a[next[b]++] = v;
        }
    }
    // The buckets are sorted side by side, a group of them per task.
    auto by_key = [&](const T& x, const T& y) { return key(x) < key(y); };
    const size_t buckets = end.size();
    run_parallel(kSortGroups, static_cast<int64_t>(count), [&](size_t g) {
        const size_t first = buckets * g / kSortGroups, last = buckets * (g + 1) / kSortGroups;
        for (size_t b = first, from = b == 0 ? 0 : end[b - 1]; b < last; from = end[b++])
            if (end[b] - from > 1) std::sort(a + from, a + end[b], by_key);
    });
}

int key_bits(int64_t n)
{
    int bits = 1;
    while ((int64_t{1} << bits) <= n + 1) ++bits;
    return bits;
}

// The holes, distinct entries of an order of len entries, put in order: set as bits
// and read back word by word, cheaper than a sort, while the bits take little memory
// beside the order; else sorted by key.
constexpr int64_t kMostHoleBits = int64_t{1} << 20;

void sort_holes(std::vector<int32_t>* holes, int64_t len)
{
    if (len > kMostHoleBits) {
        sort_by_key(holes->data(), holes->size(), key_bits(len - 1), [](int32_t r) { return r; });
        return;
    }
    std::vector<uint64_t> bits(static_cast<size_t>(len / 64 + 1), 0);
    uint64_t* word = bits.data();
    for (const int32_t e : *holes) word[e >> 6] |= uint64_t{1} << (e & 63);
    int32_t* out = holes->data();
    for (size_t w = 0; w < bits.size(); ++w)
        for (uint64_t b = word[w]; b != 0; b &= b - 1)
            *out++ = static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(b)));
}

// Everything the search for twins reads, the text holding the old bytes.
template <typename IsMoved>
struct twin_finder {
    const suffix_index_t& idx;
    IsMoved is_moved;
    const span_list& spans;
    const std::vector<int64_t>& first;        // index of each span's first suffix among the moved
    const int32_t* old_rank;                  // each moved suffix's entry in the order as it was
    const std::vector<std::vector<uint8_t>>& windows;   // each span's new bytes, and kTwinCap more

    // Index of position q among the moved suffixes, or -1.
    int64_t index_of(int64_t q) const
    {
        auto after = std::upper_bound(spans.begin(), spans.end(), q,
                                      [](int64_t x, const std::pair<int64_t, int64_t>& s) { return x < s.first; });
        if (after == spans.begin()) return -1;
        const size_t k = static_cast<size_t>(after - spans.begin()) - 1;
        return q < spans[k].second ? first[k] + q - spans[k].first : -1;
    }

    // Whether q is a twin of the moved suffix with new bytes w (avail of them): a moved
    // suffix whose old bytes w repeats for kTwinMin bytes. Its old entry is then where
    // the search for m's place starts.
    bool twin(order_insert_t* m, const uint8_t* w, int64_t avail, int64_t q) const
    {
        const int64_t j = index_of(q);
        if (j < 0 || idx.n - q < kTwinMin || avail < kTwinMin) return false;
        if (match_from(w, idx.old + q, kTwinMin, 0) < kTwinMin) return false;
        m->gap = old_rank[static_cast<size_t>(j)];
        return true;
    }

    // Finds twins for the moved suffixes m[0, count) (in text order). The
    // shift to the twin is kept from one suffix to the next: a few bytes that differ
    // (an address, a branch target) end a twin for the suffixes just before them, not
    // the shift. Where it keeps failing, a search of the old order finds a new one.
    void run(order_insert_t* m, size_t count) const
    {
        int64_t delta = 0, search_from = 0, failed = 0;
        bool have_delta = false;
        size_t span = 0;
        for (size_t i = 0; i < count; ++i) {
            const int64_t p = m[i].value;
            while (p >= spans[span].second) ++span;
            const std::vector<uint8_t>& win = windows[span];
            const int64_t off = p - spans[span].first;
            const uint8_t* w = win.data() + off;
            const int64_t avail = static_cast<int64_t>(win.size()) - off;
            if (have_delta && twin(m + i, w, avail, p - delta)) {
                failed = 0;
                continue;
            }
            if ((have_delta && ++failed < kShiftTries) || p < search_from) continue;
            int64_t found = 0;
            const int64_t len = suffix_search(idx, w, std::min(avail, kTwinCap), &found);
            if (len >= kTwinMin && twin(m + i, w, avail, found)) {
                delta = p - found;
                have_delta = true;
                failed = 0;
            } else {
                search_from = p + kSearchGap;
            }
        }
    }
};

// Sets each moved suffix's place among the kept ones, searching its key's bucket of
// the order as it was: from its twin's old entry outwards by doubling steps, then by
// bisection, or by bisection alone. The entries of moved suffixes (holes) are
// skipped, and so is the prefix known to be shared with both ends. Many searches are
// under way at once, each one step at a time, so that the memory reads of one wait
// while the others go on: a lane that ends takes the next suffix at once.
template <typename IsMoved>
void find_places(const suffix_index_t& idx, IsMoved is_moved, order_insert_t* m, size_t count, suffix_compare& cmp)
{
    const uint8_t* t = idx.old;
    const int64_t n = idx.n;
    const int32_t* I = idx.I.data();
    const suffix_keys_t& keys = idx.keys;
    enum mode_t { kFirst, kUp, kDown, kBisect };
    struct lane_t {
        order_insert_t* item;
        int64_t lo, hi;       // the place is in [lo, hi]
        int64_t l_lo, l_hi;
        int64_t at, probe;    // entry to look at, and the first kept one from there
        int64_t step;
        mode_t mode;
    };
    auto next_probe = [&](lane_t& L) {
        switch (L.mode) {
        case kUp:
            L.at = std::min(L.lo + L.step - 1, L.hi - 1);
            L.step *= 2;
            break;
        case kDown:
            L.at = std::max(L.hi - L.step, L.lo);
            L.step *= 2;
            break;
        default:
            L.at = L.lo + (L.hi - L.lo) / 2;
        }
        __builtin_prefetch(I + L.at);
    };
    constexpr size_t kLanes = 32;
    lane_t lanes[kLanes];
    size_t next = 0, busy = 0;
    // Gives the lane its next suffix whose search has a step to make; false when none
    // is left.
    auto begin = [&](lane_t& L) {
        while (next < count) {
            order_insert_t* item = m + next++;
            const size_t key = static_cast<size_t>(keys.of(t, n, item->value));
            L = lane_t{item, keys.start[key], keys.start[key + 1], 0, 0, 0, 0, 1, kBisect};
            if (L.lo < L.hi) {
                if (item->gap >= L.lo && item->gap < L.hi) {
                    L.mode = kFirst;
                    L.at = item->gap;
                    __builtin_prefetch(I + L.at);
                } else {
                    next_probe(L);
                }
                return true;
            }
            item->gap = static_cast<int32_t>(L.lo);
        }
        return false;
    };
    while (busy < kLanes && begin(lanes[busy])) ++busy;
    while (busy > 0) {
        // The order's entries, read ahead one step: skip holes, fetch the text.
        for (size_t k = 0; k < busy; ++k) {
            lane_t& L = lanes[k];
            int64_t y = L.at;
            while (y < L.hi && is_moved(I[y])) ++y;
            L.probe = y;
            if (y < L.hi) __builtin_prefetch(t + I[y] + std::max<int64_t>(std::min(L.l_lo, L.l_hi), keys.bytes));
        }
        for (size_t k = 0; k < busy;) {
            lane_t& L = lanes[k];
            bool below = false;
            if (L.probe == L.hi) {
                L.hi = L.at;   // no kept entry in [at, hi)
            } else {
                const int64_t other = I[L.probe];
                const int64_t known = std::max<int64_t>(std::min(L.l_lo, L.l_hi), keys.bytes);
                const int64_t l = cmp.common(L.item->value, other, known);
                below = cmp.before(other, L.item->value, l);
                if (below) {
                    L.lo = L.probe + 1;
                    L.l_lo = l;
                } else {
                    L.hi = L.probe;
                    L.l_hi = l;
                }
            }
            if (L.mode == kFirst)
                L.mode = below ? kUp : kDown;
            else if ((L.mode == kUp && !below) || (L.mode == kDown && below))
                L.mode = kBisect;
            if (L.lo < L.hi) {
                next_probe(L);
                ++k;
                continue;
            }
            L.item->gap = static_cast<int32_t>(L.lo);
            if (begin(L))
                ++k;
            else
                L = lanes[--busy];   // the last lane takes this place
        }
    }
}

// Orders the moved suffixes by place, and those sharing a place by comparison: the
// runs sharing one are sorted side by side, the list cut into kSortGroups stretches
// at the first change of place from an even split on.
void sort_moved(std::vector<order_insert_t>* moved, const uint8_t* t, int64_t n, work_budget* budget)
{
    sort_by_key(moved->data(), moved->size(), key_bits(n), [](const order_insert_t& m) { return m.gap; });
    order_insert_t* m = moved->data();
    const size_t total = moved->size();
    // Cut before the stretches are sorted: a cut reads the places on both sides.
    size_t cut[kSortGroups + 1];
    for (size_t g = 0; g <= kSortGroups; ++g) {
        size_t at = total * g / kSortGroups;
        while (at > 0 && at < total && m[at].gap == m[at - 1].gap) ++at;
        cut[g] = at;
    }
    run_parallel(kSortGroups, n, [&](size_t g) {
        suffix_compare cmp(t, n, budget);
        auto by_text = [&](const order_insert_t& a, const order_insert_t& b) {
            return cmp.before(a.value, b.value, cmp.common(a.value, b.value, 0));
        };
        const size_t last = cut[g + 1];
        for (size_t i = cut[g]; i < last;) {
            size_t end = i + 1;
            while (end < last && m[end].gap == m[i].gap) ++end;
            if (end - i > 1) std::sort(m + i, m + end, by_text);
            i = end;
        }
    });
}

// Each span's bytes after the rewrites, and kTwinCap beyond, for comparing them with
// the old bytes still in the text.
std::vector<std::vector<uint8_t>> new_windows(const suffix_index_t& idx, const span_list& spans)
{
    std::vector<std::vector<uint8_t>> windows;
    for (const auto& s : spans) {
        const int64_t end = std::min(idx.n, s.second + kTwinCap);
        std::vector<uint8_t> w(idx.old + s.first, idx.old + end);
        for (const rewritten_run_t& r : idx.runs) {
            const int64_t from = std::max(r.pos, s.first), to = std::min(r.pos + r.len, end);
            if (from < to)
                memcpy(w.data() + (from - s.first), idx.saved.data() + r.saved + r.len + (from - r.pos),
                       static_cast<size_t>(to - from));
        }
        windows.push_back(std::move(w));
    }
    return windows;
}

// The update with the old bytes in the text and the moved suffixes listed, their old
// keys counted out: places them and rebuilds the order. The new bytes go back into
// the text half way (*redone).
template <typename IsMoved>
void place_moved(suffix_index_t* idx, const span_list& spans, IsMoved is_moved, bool* redone)
{
    std::vector<order_insert_t>* moved = &idx->scratch.moved;
    uint8_t* t = const_cast<uint8_t*>(idx->old);   // the working copy the rewrites wrote into
    const int64_t n = idx->n;
    const size_t total = moved->size();
    const size_t batches = (total + kBatch - 1) / kBatch;

    std::vector<int64_t> first;
    int64_t sum = 0;
    for (const auto& s : spans) {
        first.push_back(sum);
        sum += s.second - s.first;
    }
    // The old entries of the moved suffixes: where their twins' searches start, then
    // (sorted) the holes the rebuilt order leaves out.
    std::vector<int32_t>& old_rank = idx->scratch.old_rank;
    old_rank.resize(total);
    {
        const twin_finder<IsMoved> twins{*idx, is_moved, spans, first, old_rank.data(), new_windows(*idx, spans)};
        record_old_ranks(idx->I, is_moved, [&](int64_t q) { return static_cast<size_t>(twins.index_of(q)); },
                         old_rank.data());
        run_parallel(batches, n, [&](size_t b) {
            twins.run(moved->data() + b * kBatch, std::min(kBatch, total - b * kBatch));
        });
    }

    redo_rewrites(idx, t);
    *redone = true;
    work_budget budget(n * kWorkPerByte + 4096);
    run_parallel((total + kPlaceBatch - 1) / kPlaceBatch, n, [&](size_t b) {
        suffix_compare cmp(t, n, &budget);
        const size_t first = b * kPlaceBatch;
        find_places(*idx, is_moved, moved->data() + first, std::min(kPlaceBatch, total - first), cmp);
    });
    sort_moved(moved, t, n, &budget);
    sort_holes(&old_rank, n + 1);
    if (!merge_in_place(idx->I.data(), n + 1, old_rank, *moved)) throw std::bad_alloc();
}

}  // namespace

order_update_t update_order(suffix_index_t* idx)
{
    uint8_t* t = const_cast<uint8_t*>(idx->old);
    const int64_t n = idx->n;
    suffix_keys_t& keys = idx->keys;
    undo_rewrites(idx, t);
    span_list spans;
    order_scratch_t& scratch = idx->scratch;
    std::vector<order_insert_t>& moved = scratch.moved;
    moved.clear();
    bool redone = false;
    try {
        spans = moved_spans(*idx);
        int64_t count = 0;
        for (const auto& s : spans) count += s.second - s.first;
        if (count > n / kMovedShare) {
            redo_rewrites(idx, t);
            return order_update_t::too_many;
        }
        moved.reserve(static_cast<size_t>(count));
        for (const auto& s : spans)
            for (int64_t p = s.first; p < s.second; ++p) moved.push_back(order_insert_t{-1, static_cast<int32_t>(p)});
        if (spans.size() == 1) {
            place_moved(idx, spans, one_span{spans[0].first, static_cast<uint64_t>(spans[0].second - spans[0].first)},
                        &redone);
        } else if (spans.size() <= kFewSpans) {
            few_spans few;
            for (const auto& sp : spans) {
                few.begin[few.count] = sp.first;
                few.len[few.count++] = static_cast<uint64_t>(sp.second - sp.first);
            }
            place_moved(idx, spans, few, &redone);
        } else {
            std::vector<uint64_t>& marked = scratch.marked;
            marked.resize(static_cast<size_t>(n / 64 + 1), 0);
            for (const auto& sp : spans)
                for (int64_t p = sp.first; p < sp.second; ++p) marked[static_cast<size_t>(p) >> 6] |= uint64_t{1} << (p & 63);
            struct clear_marks {
                std::vector<uint64_t>& bits;
                const span_list& spans;
                ~clear_marks()
                {
                    for (const auto& sp : spans)
                        for (int64_t p = sp.first; p < sp.second; ++p) bits[static_cast<size_t>(p) >> 6] = 0;
                }
            } clear{marked, spans};
            place_moved(idx, spans, marked_positions{marked.data(), n}, &redone);
        }
    } catch (const over_budget&) {
        if (!redone) redo_rewrites(idx, t);
        return order_update_t::over_budget;
    } catch (const std::bad_alloc&) {
        if (!redone) redo_rewrites(idx, t);
        return order_update_t::too_many;
    }
    // Each moved suffix leaves the bucket of its old key for that of its new one; they
    // are taken in text order, so the old bytes are read walking the runs.
    const old_bytes_t old_bytes(*idx);
    old_bytes_t::walker old_walk(old_bytes);
    keys.recount([&](int32_t* count) {
        for (const auto& span : spans) {
            for (int64_t p = span.first; p < span.second; ++p) {
                --count[static_cast<size_t>(keys.of(old_walk, n, p))];
                ++count[static_cast<size_t>(keys.of(t, n, p))];
            }
        }
    });
    idx->runs.clear();
    idx->saved.clear();
    return order_update_t::done;
}
