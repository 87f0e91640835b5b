#include "diffengine/suffix_array.h"

#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <vector>

#include "diffengine/parallel.h"
#include "diffengine/rank_doubling.h"
#include "diffengine/reduced_suffix_sort.h"
#include "diffengine/seed_sort.h"

// Two stages. Suffix i is S when it sorts before suffix i + 1, else L (the last
// suffix is L); a seed is an S suffix followed by an L one, and its substring runs up
// to and with the byte after the next seed. Only the seeds are sorted outright:
// grouped by their first two bytes, then by their first bytes as far as they differ
// within a depth (seed_sort.h), then, where they still agree (long repeats), by
// substring length and by the order of the text of substring names. From the sorted
// seeds one pass from the right places every other S suffix before its successor,
// scanning S suffixes only, and one from the left every L suffix after its successor.
//
// Within a bucket of first byte c0 the L suffixes come first, then the S suffixes by
// second byte c1 >= c0; in (c0, c1) with c1 > c0 the seeds come before the other S
// suffixes, since a seed's successor is an L suffix and theirs an S one.

namespace {

// Fewer tied seeds than one in kFewTies are put in order by doubling.
constexpr int64_t kFewTies = 8;
// Stretches of seed groups sorted as tasks of their own.
constexpr size_t kSeedStretches = 64;

// Calls f(i, is_s, is_seed) for every i from n - 2 down.
template <typename F>
inline void each_type_down(const uint8_t* t, int32_t n, F f)
{
    bool next_s = false;
    for (int32_t i = n - 2; i >= 0; --i) {
        const bool s = t[i] < t[i + 1] || (t[i] == t[i + 1] && next_s);
        f(i, s, s && !next_s);
        next_s = s;
    }
}

// Tied seeds put in order by doubling. `order` holds the seeds' text-order indices
// in sorted order, ~k for one tied with the one before; rank[0, m) is free.
void break_ties_by_doubling(int32_t* order, int32_t* rank, int32_t m)
{
    int32_t last = m - 1;
    bool next_tied = false;
    for (int32_t i = m - 1; i >= 0; --i) {
        const int32_t e = order[i];
        const bool tied = e < 0;
        const int32_t k = tied ? ~e : e;
        if (!next_tied) last = i;
        rank[k] = last;
        order[i] = !tied && last == i ? -1 : k;
        next_tied = tied;
    }
    sort_by_doubling(order, rank, m);
}

// Tied seeds put in order by sorting the whole reduced text, the seeds' substring
// names in text order. sa[0, m) as for break_ties_by_doubling; the rest of sa is
// free.
int break_ties_by_reduced_text(int32_t* sa, int32_t n, int32_t m, int32_t names)
{
    int32_t name = -1;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t e = sa[i];
        name += e >= 0;
        sa[m + (e >= 0 ? e : ~e)] = name;
    }
    memmove(sa + n - m, sa + m, static_cast<size_t>(m) * sizeof(int32_t));
    return sort_reduced(sa, n, m, names);
}

// Counts, then group starts, of the seeds by first two bytes c0 < c1, in rows by c0.
// A start is counted from where the seeds of first byte c0 start, so cells of 16
// bits do whenever fewer than 65536 seeds share a first byte. The table is mapped
// pages of its own, zero as they come and handed back whole when done, so that it
// leaves no hole in the heap beside the engine's other arrays; for a short text it
// comes from the heap, as mapping, touching and unmapping its pages would take many
// times as long as the sort (where page faults are slow, a millisecond).
template <typename Cell>
class seed_pairs {
public:
    seed_pairs() = default;
    seed_pairs(const seed_pairs&) = delete;
    seed_pairs& operator=(const seed_pairs&) = delete;
    ~seed_pairs()
    {
        if (cell_ && heap_.empty()) munmap(cell_, kBytes);
    }
    bool make(int32_t n)
    {
        if (n < kHeapTableBelow) {
            heap_.assign(kBytes / sizeof(Cell), 0);
            cell_ = heap_.data();
            return true;
        }
        void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return false;
        cell_ = static_cast<Cell*>(pages);
        return true;
    }
    // Row c0 holds c1 = c0 + 1 to 255.
    Cell& operator()(int c0, int c1) { return cell_[static_cast<unsigned>(c0 * (509 - c0)) / 2 + c1 - 1]; }

private:
    static constexpr size_t kBytes = 255 * 256 / 2 * sizeof(Cell);
    static constexpr int32_t kHeapTableBelow = 4096;
    Cell* cell_ = nullptr;
    std::vector<Cell> heap_;
};

// Sorts the m seeds into sa[0, m), using all of sa. `pairs` holds their counts by
// first two bytes, and is left holding the groups' starts; base[c0] is where the
// seeds of first byte c0 start. With `in_order` the seeds' positions in text order
// are at sa[n - m, n) and 3m <= n, so they can stay there.
template <typename Cell>
int sort_seeds(const uint8_t* t, int32_t* sa, int32_t n, int32_t m, seed_pairs<Cell>& pairs, const int32_t* base,
               bool in_order)
{
    // Records grouped by first two bytes in sa[0, 2m): the position, and the seed's
    // text-order index (with the positions kept) or else its substring's length.
    for (int c0 = 0; c0 < 256; ++c0) {
        Cell end = 0;
        for (int c1 = c0 + 1; c1 < 256; ++c1) {
            end = static_cast<Cell>(end + pairs(c0, c1));
            pairs(c0, c1) = end;
        }
    }
    auto place = [&](int c0, int c1) { return base[c0] + --pairs(c0, c1); };
    const int32_t* position = in_order ? sa + n - m : nullptr;
    if (in_order) {
        for (int32_t k = m - 1; k >= 0; --k) {
            const int32_t p = position[k];
            const int32_t at = place(t[p], t[p + 1]);
            sa[2 * at] = p;
            sa[2 * at + 1] = k;
        }
    } else {
        int32_t next = n - 1;   // the last seed's substring runs to the end
        each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
            if (!is_seed) return;
            const int32_t at = place(t[i], t[i + 1]);
            sa[2 * at] = i;
            sa[2 * at + 1] = next + 1 - i;
            next = i + 1;
        });
    }
    // Each group sorted from its third byte on, the groups in stretches of about
    // equal seed counts side by side: a stretch takes the groups that start in it.
    const seed_lengths lengths{position, m, n};
    run_parallel(kSeedStretches, n, [&](size_t k) {
        const int32_t lo = static_cast<int32_t>(int64_t{m} * static_cast<int64_t>(k) / kSeedStretches);
        const int32_t hi = static_cast<int32_t>(int64_t{m} * static_cast<int64_t>(k + 1) / kSeedStretches);
        std::vector<seed_range> todo;
        for (int c0 = 0; c0 < 256; ++c0) {
            const int32_t row_end = c0 < 255 ? base[c0 + 1] : m;
            if (row_end <= lo || base[c0] >= hi) continue;
            for (int c1 = c0 + 1; c1 < 256; ++c1) {
                const int32_t start = base[c0] + pairs(c0, c1);
                const int32_t end = c1 < 255 ? base[c0] + pairs(c0, c1 + 1) : row_end;
                if (start >= lo && start < hi && end - start > 1)
                    sort_seed_suffixes(t, lengths, sa + 2 * start, end - start, 2, todo);
            }
        }
    });

    // Positions to sa[0, m), or text-order indices where there are ties; ~ for one
    // tied with the one before.
    int32_t names = 0;
    for (int32_t i = 0; i < m; ++i) names += sa[2 * i + 1] >= 0;
    const bool tied = names < m;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t x = sa[2 * i + 1];
        const bool same = x < 0;
        const int32_t e = tied && in_order ? (same ? ~x : x) : sa[2 * i];
        sa[i] = same ? ~e : e;
    }
    if (!tied) return 0;
    if (!in_order) {
        // Each seed's index at m + p / 2, seeds being at least two apart.
        int32_t k = m;
        each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
            if (is_seed) sa[m + (i >> 1)] = --k;
        });
        for (int32_t i = 0; i < m; ++i) {
            const int32_t e = sa[i];
            const int32_t index = sa[m + ((e >= 0 ? e : ~e) >> 1)];
            sa[i] = e >= 0 ? index : ~index;
        }
    }
    // The ties are broken by the order of the text of substring names: seed k's
    // suffix is its substring, then seed k + 1's suffix. Few ties: doubling on them
    // alone; many: the reduced text sorted in full.
    if (int64_t{m - names} * kFewTies < m) {
        break_ties_by_doubling(sa, sa + m, m);
    } else {
        if (break_ties_by_reduced_text(sa, n, m, names) != 0) return -1;
        in_order = false;
    }
    // Text-order indices to positions.
    if (!in_order) {
        int32_t j = n;
        each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
            if (is_seed) sa[--j] = i;
        });
    }
    for (int32_t i = 0; i < m; ++i) sa[i] = sa[n - m + sa[i]];
    return 0;
}

// L suffixes from the left, each after its successor, with the S suffixes in place
// (~p for those whose predecessor is placed already); head[c] is where the L
// suffixes of first byte c start. The last suffix, after the sentinel, comes first.
// The head last written stays in a register (runs of zeros and of padding).
void induce_l_suffixes(const uint8_t* t, int32_t* sa, int32_t n, int32_t* head)
{
    {
        const int32_t j = n - 1;
        const int c = t[j];
        sa[head[c]++] = t[j - 1] >= c ? j : ~j;
    }
    int last = t[n - 1];
    int32_t next = head[last];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t s = sa[i];
        if (s > 0) {
            const int32_t j = s - 1;
            const int c = t[j];
            if (c != last) {
                head[last] = next;
                last = c;
                next = head[c];
            }
            sa[next++] = j > 0 && t[j - 1] >= c ? j : ~j;
        } else {
            sa[i] = ~s;
        }
    }
}

// Texts as long as this start with 32-bit cells in the table of seed pairs: their
// seeds seldom fit 16 bits, and the table is small beside their array.
constexpr int32_t kNarrowCellsBelow = 1 << 21;

// Returned by sort_suffixes when 65536 seeds share a first byte, too many for cells
// of 16 bits.
constexpr int kCellsTooNarrow = 1;

// The whole sort, with cells of type Cell in the table of seed pairs: 0, -1 when a
// working array cannot be had, or kCellsTooNarrow.
template <typename Cell>
int sort_suffixes(const uint8_t* t, int32_t* sa, int32_t n)
{
    seed_pairs<Cell> pairs;
    if (!pairs.make(n)) return -1;
    // Counts of bytes, and by first byte of S suffixes and of seeds; of seeds also
    // by first two bytes. The seeds' positions go to the top of sa as they come.
    int32_t count[256] = {}, s_count[256] = {}, seeds[256] = {};
    ++count[t[n - 1]];
    int32_t top = n;
    each_type_down(t, n, [&](int32_t i, bool is_s, bool is_seed) {
        ++count[t[i]];
        s_count[t[i]] += is_s;
        if (is_seed) {
            ++seeds[t[i]];
            ++pairs(t[i], t[i + 1]);
            sa[--top] = i;
        }
    });
    const int32_t m = n - top;
    int32_t base[256];
    for (int c = 0, at = 0; c < 256; ++c) {
        if (seeds[c] > std::numeric_limits<Cell>::max()) return kCellsTooNarrow;
        base[c] = at;
        at += seeds[c];
    }
    if (m > 0 && sort_seeds(t, sa, n, m, pairs, base, 3 * int64_t{m} <= n) != 0) return -1;

    // Bucket layout: L suffixes from each bucket's head, then the S suffixes. The
    // sorted seeds of first byte c0 wait at the foot of the S suffixes of c0, in
    // [s_start[c0], stored[c0]), their group (c0, c1) from s_start[c0] +
    // pairs(c0, c1); the pass below takes them up to their places.
    int32_t head[256], s_start[256], stored[256], tail[256];
    for (int c = 0, at = 0; c < 256; ++c) {
        head[c] = at;
        at += count[c];
        tail[c] = at;
        s_start[c] = at - s_count[c];
        stored[c] = s_start[c] + seeds[c];
    }
    // Largest first: each foot is at or above the group's place in sa[0, m).
    for (int c = 255; c >= 0; --c)
        memmove(sa + s_start[c], sa + base[c], static_cast<size_t>(seeds[c]) * sizeof(int32_t));
    // First bytes c0 by the second byte of their top waiting group: `waiting`
    // heads a list for each second byte, linked through `next_waiting`.
    int16_t waiting[256], next_waiting[256];
    for (int c = 0; c < 256; ++c) waiting[c] = -1;
    auto wait = [&](int c0) {
        if (stored[c0] == s_start[c0]) return;
        const int c1 = t[sa[stored[c0] - 1] + 1];
        next_waiting[c0] = waiting[c1];
        waiting[c1] = static_cast<int16_t>(c0);
    };
    for (int c = 0; c < 256; ++c) wait(c);

    // S suffixes from the right, bucket by bucket, scanning only S suffixes: within
    // a bucket of first byte c0 they fall from its end down, by second byte c1 from
    // the largest; those of (c0, c1) induced while bucket c1 is scanned, then (for c1
    // > c0) the seeds of (c0, c1) taken up from the foot below them. The foot's top
    // never lies above the next place to fill. An entry left positive has an L
    // predecessor for the next pass; ~p marks one done. The tail last written stays
    // in a register while predecessors keep one first byte, as in runs and periodic
    // tables.
    for (int c1 = 255; c1 >= 0; --c1) {
        int here = c1;
        int32_t at = tail[c1];
        for (int32_t i = head[c1] + count[c1] - 1; i >= s_start[c1]; --i) {
            const int32_t s = sa[i];
            if (s > 0) {
                const int c0 = t[s - 1];
                if (c0 <= c1) {
                    if (c0 != here) {
                        tail[here] = at;
                        here = c0;
                        at = tail[c0];
                    }
                    sa[--at] = s - 1;
                    sa[i] = ~s;
                }
            } else {
                sa[i] = ~s;
            }
        }
        tail[here] = at;
        for (int c0 = waiting[c1]; c0 >= 0;) {
            const int after = next_waiting[c0];
            const int32_t from = s_start[c0] + pairs(c0, c1);
            for (int32_t j = stored[c0]; j > from;) sa[--tail[c0]] = sa[--j];
            stored[c0] = from;
            wait(c0);
            c0 = after;
        }
    }
    induce_l_suffixes(t, sa, n, head);
    return 0;
}

}  // namespace

int suffix_array_build(const uint8_t* t, int32_t* sa, int32_t n)
{
    if (n < 0) return -1;
    if (n <= 1) {
        if (n == 1) sa[0] = 0;
        return 0;
    }
    // Cells of 16 bits for the seed pairs where they are likely to do: few seeds
    // share a first byte in all but the longest texts.
    if (n < kNarrowCellsBelow) {
        const int sorted = sort_suffixes<uint16_t>(t, sa, n);
        if (sorted != kCellsTooNarrow) return sorted;
    }
    return sort_suffixes<int32_t>(t, sa, n);
}
