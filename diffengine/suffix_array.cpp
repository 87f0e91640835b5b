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

// Tied seeds (entries ~p in sa[0, m) after the first of their group) in order by
// doubling: their text-order indices to sa[0, m), the ranks to sa[n - m, n).
int break_ties_by_doubling(const uint8_t* t, int32_t* sa, int32_t n, int32_t m)
{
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
    int32_t* rank = sa + n - m;
    int32_t last = m - 1;
    bool next_tied = false;
    for (int32_t i = m - 1; i >= 0; --i) {
        const int32_t e = sa[i];
        const bool tied = e < 0;
        const int32_t index = tied ? ~e : e;
        if (!next_tied) last = i;
        rank[index] = last;
        sa[i] = !tied && last == i ? -1 : index;
        next_tied = tied;
    }
    sort_by_doubling(sa, rank, m);
    return 0;
}

// Tied seeds in order by sorting the whole reduced text: their text-order indices to
// sa[0, m).
int break_ties_by_reduced_text(int32_t* sa, int32_t n, int32_t m, int32_t names)
{
    // Names (1-based) by position at m + p / 2, then gathered in text order to the
    // array's end.
    memset(sa + m, 0, static_cast<size_t>(n - m) * sizeof(int32_t));
    int32_t name = 0;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t e = sa[i];
        name += e >= 0;
        sa[m + ((e >= 0 ? e : ~e) >> 1)] = name;
    }
    for (int32_t i = n - 1, j = n - 1; i >= m; --i) {
        const int32_t here = sa[i];
        if (here > 0) sa[j--] = here - 1;
    }
    return sort_reduced(sa, n, m, names);
}

// Sorts the m seeds into sa[0, m), using all of sa. `pairs` holds the seed counts,
// which are used as the group starts and left as counts.
int sort_seeds(const uint8_t* t, int32_t* sa, int32_t n, int32_t m, pair_table& pairs)
{
    // Records (position, substring length) grouped by first two bytes in sa[0, 2m).
    int32_t end = 0;
    for (int c0 = 0; c0 < 256; ++c0)
        for (int c1 = c0 + 1; c1 < 256; ++c1) {
            end += pairs.seed(c0, c1);
            pairs.seed(c0, c1) = end;
        }
    int32_t next = n - 1;   // the last seed's substring runs to the end
    each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
        if (!is_seed) return;
        const int32_t at = --pairs.seed(t[i], t[i + 1]);
        sa[2 * at] = i;
        sa[2 * at + 1] = next + 1 - i;
        next = i + 1;
    });
    // Each group sorted; the group starts become counts again.
    std::vector<seed_range> todo;
    int32_t group_end = m;
    for (int c0 = 255; c0 >= 0; --c0)
        for (int c1 = 255; c1 > c0; --c1) {
            const int32_t start = pairs.seed(c0, c1);
            if (group_end - start > 1) sort_seed_suffixes(t, n, sa + 2 * start, group_end - start, 2, todo);
            pairs.seed(c0, c1) = group_end - start;
            group_end = start;
        }

    // Positions to sa[0, m), ~p for one tied with the one before.
    int32_t names = 0;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t p = sa[2 * i];
        const bool same = sa[2 * i + 1] < 0;
        names += !same;
        sa[i] = same ? ~p : p;
    }
    if (names == m) return 0;   // no ties: sorted
    // The ties are broken by the order of the text of substring names: seed k's
    // suffix is its substring, then seed k + 1's suffix. Few ties: doubling on them
    // alone; many: the reduced text sorted in full.
    const int rc = int64_t{m - names} * kFewTies < m ? break_ties_by_doubling(t, sa, n, m)
                                                     : break_ties_by_reduced_text(sa, n, m, names);
    if (rc != 0) return rc;
    // Reduced suffix k is seed k in text order.
    int32_t j = n;
    each_type_down(t, n, [&](int32_t i, bool, bool is_seed) {
        if (is_seed) sa[--j] = i;
    });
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
    int32_t count[256] = {}, s_count[256] = {};
    int32_t m = 0;
    ++count[t[n - 1]];
    each_type_down(t, n, [&](int32_t i, bool is_s, bool is_seed) {
        ++count[t[i]];
        s_count[t[i]] += is_s;
        if (is_s) ++pairs.s(t[i], t[i + 1]);
        if (is_seed) {
            ++pairs.seed(t[i], t[i + 1]);
            ++m;
        }
    });
    if (m > 0 && sort_seeds(t, sa, n, m, pairs) != 0) return -1;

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
    for (int c1 = 255; c1 >= 0; --c1) {
        for (int32_t i = head[c1] + count[c1] - 1; i >= s_start[c1]; --i) {
            const int32_t s = sa[i];
            if (s > 0) {
                const int c0 = t[s - 1];
                if (c0 <= c1) {
                    sa[--pairs.s(c0, c1)] = s - 1;
                    sa[i] = ~s;
                }
            } else {
                sa[i] = ~s;
            }
        }
    }
    // L suffixes from the left; the last suffix, after the sentinel, first.
    {
        const int32_t j = n - 1;
        const int c = t[j];
        sa[head[c]++] = t[j - 1] >= c ? j : ~j;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t s = sa[i];
        if (s > 0) {
            const int32_t j = s - 1;
            const int c = t[j];
            sa[head[c]++] = j > 0 && t[j - 1] >= c ? j : ~j;
        } else {
            sa[i] = ~s;
        }
    }
    return 0;
}
