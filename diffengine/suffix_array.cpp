#include "diffengine/suffix_array.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// Counts, then positions, for each pair of first bytes: at [c0][c1] with c0 < c1
// those of the seeds, at [c1][c0] with c0 <= c1 those of the S suffixes.
class pair_table {
public:
    bool make()
    {
        cell_.reset(new (std::nothrow) int32_t[256 * kRow]());
        return cell_ != nullptr;
    }
    int32_t& s(int c0, int c1) { return cell_[c1 * kRow + c0]; }
    int32_t& seed(int c0, int c1) { return cell_[c0 * kRow + c1]; }

private:
    // Rows one word longer than 256, so that a walk down a column does not meet the
    // same cache sets again and again.
    static constexpr int kRow = 257;
    std::unique_ptr<int32_t[]> cell_;
};

// Fewer tied seeds than one in kFewTies are put in order by doubling.
constexpr int64_t kFewTies = 8;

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

// Sorts the m seeds into sa[0, m), using all of sa. `pairs` holds the seed counts,
// which are used as the group starts and left as counts. With `in_order` the seeds'
// positions in text order are at sa[n - m, n) and 3m <= n, so they can stay there.
int sort_seeds(const uint8_t* t, int32_t* sa, int32_t n, int32_t m, pair_table& pairs, bool in_order)
{
    // Records grouped by first two bytes in sa[0, 2m): the position, and the seed's
    // text-order index (with the positions kept) or else its substring's length.
    int32_t end = 0;
    for (int c0 = 0; c0 < 256; ++c0)
        for (int c1 = c0 + 1; c1 < 256; ++c1) {
            end += pairs.seed(c0, c1);
            pairs.seed(c0, c1) = end;
        }
    const int32_t* position = in_order ? sa + n - m : nullptr;
    if (in_order) {
        for (int32_t k = m - 1; k >= 0; --k) {
            const int32_t p = position[k];
            const int32_t at = --pairs.seed(t[p], t[p + 1]);
            sa[2 * at] = p;
            sa[2 * at + 1] = k;
        }
    } else {
        int32_t next = n - 1;   // the last seed's substring runs to the end
        each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
            if (!is_seed) return;
            const int32_t at = --pairs.seed(t[i], t[i + 1]);
            sa[2 * at] = i;
            sa[2 * at + 1] = next + 1 - i;
            next = i + 1;
        });
    }
    // Each group sorted; the group starts become counts again.
    const seed_lengths lengths{position, m, n};
    std::vector<seed_range> todo;
    int32_t group_end = m;
    for (int c0 = 255; c0 >= 0; --c0)
        for (int c1 = 255; c1 > c0; --c1) {
            const int32_t start = pairs.seed(c0, c1);
            if (group_end - start > 1) sort_seed_suffixes(t, lengths, sa + 2 * start, group_end - start, 2, todo);
            pairs.seed(c0, c1) = group_end - start;
            group_end = start;
        }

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

}  // namespace

int suffix_array_build(const uint8_t* t, int32_t* sa, int32_t n)
{
    if (n < 0) return -1;
    if (n <= 1) {
        if (n == 1) sa[0] = 0;
        return 0;
    }
    pair_table pairs;
    if (!pairs.make()) return -1;
    // Counts of bytes, of S suffixes and of seeds by their first two bytes.
    // The seeds' positions go to the top of sa as they come.
    int32_t count[256] = {};
    ++count[t[n - 1]];
    int32_t top = n;
    each_type_down(t, n, [&](int32_t i, bool is_s, bool is_seed) {
        ++count[t[i]];
        if (is_s) ++pairs.s(t[i], t[i + 1]);
        if (is_seed) {
            ++pairs.seed(t[i], t[i + 1]);
            sa[--top] = i;
        }
    });
    int32_t m = 0, s_count[256] = {};
    for (int c1 = 0; c1 < 256; ++c1)
        for (int c0 = 0; c0 <= c1; ++c0) {
            s_count[c0] += pairs.s(c0, c1);
            if (c0 < c1) m += pairs.seed(c0, c1);
        }
    if (m > 0 && sort_seeds(t, sa, n, m, pairs, 3 * int64_t{m} <= n) != 0) return -1;

    // Bucket layout: L suffixes from each bucket's head; S suffixes of (c0, c1) end
    // at pairs.s(c0, c1), their seeds end at pairs.seed(c0, c1).
    int32_t head[256], s_start[256], s_at[256];
    int32_t at = 0;
    for (int c = 0; c < 256; ++c) {
        head[c] = at;
        at += count[c];
        s_start[c] = s_at[c] = at - s_count[c];
    }
    for (int c1 = 0; c1 < 256; ++c1)
        for (int c0 = 0; c0 <= c1; ++c0) {
            if (c0 < c1) pairs.seed(c0, c1) += s_at[c0];
            s_at[c0] += pairs.s(c0, c1);
            pairs.s(c0, c1) = s_at[c0];
        }
    // Sorted seeds to their places, the largest first: each place is at or above
    // the seed's index, so none is overwritten before it moves.
    for (int32_t i = m - 1; i >= 0; --i) {
        const int32_t p = sa[i];
        sa[--pairs.seed(t[p], t[p + 1])] = p;
    }

    // S suffixes from the right, bucket by bucket, scanning only S suffixes. An entry
    // left positive has an L predecessor for the next pass; ~p marks one done.
    // The tail last written stays in a register while predecessors keep one first
    // byte, as in runs and periodic tables.
    for (int c1 = 255; c1 >= 0; --c1) {
        int32_t* tail = &pairs.s(0, c1);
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
    }
    // L suffixes from the left; the last suffix, after the sentinel, first. Here too
    // the head last written stays in a register (runs of zeros and of padding).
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
    return 0;
}
