#include "diffengine/reduced_suffix_sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Types: suffix i is S when it sorts before suffix i + 1, else L; the empty suffix
// after the text (the sentinel) is S and smaller than every other. An S suffix
// whose predecessor is L is an LMS suffix. Sorting the LMS suffixes is enough: one
// pass from the left places every L suffix after its successor, one from the right
// every S suffix before its successor.
//
// While a pass runs, an entry ~j (negative) in the array marks suffix j as one whose
// predecessor the other pass places, so no type array is kept.

namespace {

// Bucket heads or tails of a reduced text over k names. With room for a second array
// the counts are made once; else they are made again each time in the one array.
struct name_buckets {
    const int32_t* t;
    int32_t n;
    int32_t* at;
    int32_t k;
    int32_t* count;   // null: no room for it

    void counts(int32_t* into) const
    {
        memset(into, 0, static_cast<size_t>(k) * sizeof(int32_t));
        for (int32_t i = 0; i < n; ++i) ++into[t[i]];
    }
    const int32_t* sizes()
    {
        if (!count) {
            counts(at);
            return at;
        }
        return count;
    }
    int32_t* heads()
    {
        const int32_t* c_count = sizes();
        int32_t sum = 0;
        for (int32_t c = 0; c < k; ++c) {
            const int32_t here = c_count[c];
            at[c] = sum;
            sum += here;
        }
        return at;
    }
    int32_t* tails()
    {
        const int32_t* c_count = sizes();
        int32_t sum = 0;
        for (int32_t c = 0; c < k; ++c) {
            sum += c_count[c];
            at[c] = sum;
        }
        return at;
    }
};

// Which suffixes are S, one bit each; the LMS positions are read from them word by
// word, without a branch per position.
class type_bits {
public:
    template <typename Char>
    bool make(const Char* t, int32_t n)
    {
        words_ = static_cast<size_t>(n) / 64 + 1;
        bits_.reset(new (std::nothrow) uint64_t[words_]());
        if (!bits_) return false;
        // Suffix n - 1 is L: it sorts after the sentinel. Bits above it stay 0.
        uint64_t w = 0, next_s = 0;
        for (int32_t i = n - 2; i >= 0; --i) {
            const uint64_t s = static_cast<uint64_t>(t[i] < t[i + 1]) | (static_cast<uint64_t>(t[i] == t[i + 1]) & next_s);
            w |= s << (i & 63);
            next_s = s;
            if ((i & 63) == 0) {
                bits_[static_cast<size_t>(i) >> 6] = w;
                w = 0;
            }
        }
        return true;
    }

    int32_t count_lms() const
    {
        int64_t m = 0;
        for (size_t k = 0; k < words_; ++k) m += __builtin_popcountll(lms_word(k));
        return static_cast<int32_t>(m);
    }

    // Calls f(p) for every LMS position p, from the last one down.
    template <typename F>
    void each_lms_down(F f) const
    {
        for (size_t k = words_; k-- > 0;) {
            uint64_t lms = lms_word(k);
            while (lms) {
                const int b = 63 - __builtin_clzll(lms);
                f(static_cast<int32_t>(k * 64 + static_cast<size_t>(b)));
                lms &= ~(uint64_t{1} << b);
            }
        }
    }

private:
    uint64_t lms_word(size_t k) const
    {
        const uint64_t s = bits_[k];
        const uint64_t before = (s << 1) | (k > 0 ? bits_[k - 1] >> 63 : 1);
        return s & ~before;
    }

    std::unique_ptr<uint64_t[]> bits_;
    size_t words_ = 0;
};

// First index below len where a and b differ, or len.
inline int32_t first_difference(const int32_t* a, const int32_t* b, int32_t len)
{
    int32_t i = 0;
    while (i < len && a[i] == b[i]) ++i;
    return i;
}

// Texts with fewer than one LMS position in kFewLms (long runs, long periods) sort
// their LMS substrings by comparison: two passes over the whole text would cost more.
constexpr int64_t kFewLms = 64;

// Sorts the m LMS substrings to sa[0, m) by comparison. A substring that another one
// begins with sorts after it: at its end it has an S suffix where the other has an
// L one; the one reaching the sentinel ends below every character. False without
// memory for the lengths.
template <typename Char>
bool sort_few_lms(const Char* t, int32_t* sa, int32_t n, int32_t m, const type_bits& types)
{
    std::vector<std::pair<int32_t, int32_t>> lms;   // position, substring length
    try {
        lms.reserve(static_cast<size_t>(m));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t next = n;
    types.each_lms_down([&](int32_t p) {
        lms.emplace_back(p, next - p + 1);
        next = p;
    });
    std::sort(lms.begin(), lms.end(), [&](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
        const int32_t common = std::min(a.second, b.second);
        // Characters as far as both have them; the sentinel ends a substring.
        const int32_t chars = std::min({common, n - a.first, n - b.first});
        const int32_t d = first_difference(t + a.first, t + b.first, chars);
        if (d < chars) return t[a.first + d] < t[b.first + d];
        if (d < common) return a.first + d == n;   // one of them reached the sentinel
        return a.second > b.second;
    });
    for (int32_t i = 0; i < m; ++i) sa[i] = lms[static_cast<size_t>(i)].first;
    return true;
}

// Entry for suffix j placed by the left-to-right pass: ~j when its predecessor is S
// (placed later, by the right-to-left pass).
template <typename Char>
inline int32_t l_entry(const Char* t, int32_t j, Char c)
{
    return j > 0 && t[j - 1] < c ? ~j : j;
}

// Places every L suffix, from the left. With `only_lms` set (sorting LMS
// substrings), entries are cleared once used, so that only those the next pass
// needs stay. The loop has no branch on the entries: which of them act is data,
// and mispredicted branches would cost more than the few extra loads.
template <typename Char>
void induce_l(const Char* t, int32_t* sa, int32_t n, int32_t* head, bool only_lms)
{
    constexpr int32_t kAhead = 32;
    {
        const int32_t j = n - 1;   // induced by the sentinel
        const Char c = t[j];
        sa[head[c]++] = l_entry(t, j, c);
    }
    int32_t sink = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(t + (sa[i + kAhead] > 1 ? sa[i + kAhead] - 2 : 0));
        const int32_t s = sa[i];
        const bool act = s > 0;
        const int32_t j = act ? s - 1 : 0;
        const Char c = t[j];
        const Char before = t[j > 0 ? j - 1 : 0];
        const int32_t entry = j ^ -static_cast<int32_t>(j > 0 && before < c);
        int32_t* dst = act ? sa + head[c] : &sink;
        head[c] += act;
        *dst = entry;
        if (only_lms) sa[i] = act ? 0 : s;
    }
}

// Places every S suffix, from the right; the entries marked by the left pass are
// made plain again (or cleared with `only_lms`, leaving the LMS suffixes alone).
template <typename Char>
void induce_s(const Char* t, int32_t* sa, int32_t n, int32_t* tail, bool only_lms)
{
    constexpr int32_t kAhead = 32;
    int32_t sink = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
        if (i >= kAhead) __builtin_prefetch(t + (sa[i - kAhead] < -1 ? ~sa[i - kAhead] - 2 : 0));
        const int32_t s = sa[i];
        const bool act = s < 0;
        const int32_t p = act ? ~s : s;
        sa[i] = only_lms && act ? 0 : p;
        const int32_t j = act ? p - 1 : 0;
        const Char c = t[j];
        const Char before = t[j > 0 ? j - 1 : 0];
        const int32_t entry = j ^ -static_cast<int32_t>(j > 0 && before <= c);
        tail[c] -= act;
        int32_t* dst = act ? sa + tail[c] : &sink;
        *dst = entry;
    }
}

template <typename Char, typename Buckets>
int sort_suffixes(const Char* t, int32_t* sa, int32_t n, Buckets& bk);

}  // namespace

int sort_reduced(int32_t* sa, int32_t n, int32_t m, int32_t k)
{
    const int32_t* t1 = sa + n - m;
    if (k == m) {
        // Every LMS substring differs: the names are the order.
        for (int32_t i = 0; i < m; ++i) sa[t1[i]] = i;
        return 0;
    }
    // The buckets take the free middle of the array when it has room, else memory of their own.
    std::unique_ptr<int32_t[]> own;
    int32_t* at = sa + m;
    int32_t* count = nullptr;
    const int64_t room = int64_t{n} - 2 * int64_t{m};
    if (2 * int64_t{k} <= room) {
        count = at + k;
    } else if (k > room) {
        own.reset(new (std::nothrow) int32_t[static_cast<size_t>(k)]);
        if (!own) return -1;
        at = own.get();
    }
    name_buckets bk{t1, m, at, k, count};
    if (count) bk.counts(count);
    return sort_suffixes(t1, sa, m, bk);
}

namespace {

template <typename Char, typename Buckets>
int sort_suffixes(const Char* t, int32_t* sa, int32_t n, Buckets& bk)
{
    if (n <= 1) {
        if (n == 1) sa[0] = 0;
        return 0;
    }
    // 1. Sort the LMS substrings: LMS positions at their bucket tails, then both passes.
    type_bits types;
    if (!types.make(t, n)) return -1;
    const int32_t m = types.count_lms();
    memset(sa, 0, static_cast<size_t>(n) * sizeof(int32_t));
    if (m > 0 && !(int64_t{m} * kFewLms < n && sort_few_lms(t, sa, n, m, types))) {
        int32_t* tail = bk.tails();
        types.each_lms_down([&](int32_t p) { sa[--tail[t[p]]] = p; });
        induce_l(t, sa, n, bk.heads(), true);
        induce_s(t, sa, n, bk.tails(), true);
        // Without a branch: which entries are kept is data, and w never passes i.
        int32_t w = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t s = sa[i];
            sa[w] = s;
            w += s > 0;
        }
    }
    if (m > 0) {
        // 2. Name them: sorted LMS positions at the front, each one's substring
        // length (up to and with the next LMS character) at m + p / 2, LMS positions
        // being at least two apart; equal substrings get one name.
        memset(sa + m, 0, static_cast<size_t>(n - m) * sizeof(int32_t));
        int32_t next = n;
        types.each_lms_down([&](int32_t p) {
            sa[m + (p >> 1)] = next - p + 1;
            next = p;
        });
        int32_t names = 0, prev = 0, prev_len = 0;
        constexpr int32_t kAhead = 16;
        for (int32_t i = 0; i < m; ++i) {
            if (i + kAhead < m) {
                const int32_t q = sa[i + kAhead];
                __builtin_prefetch(sa + m + (q >> 1));
                __builtin_prefetch(t + q);
            }
            const int32_t p = sa[i];
            const int32_t len = sa[m + (p >> 1)];
            // Only the last substring reaches the sentinel, so it equals no other.
            const bool same = len == prev_len && p + len <= n && prev + len <= n &&
                              first_difference(t + p, t + prev, len) == len;
            if (!same) {
                ++names;
                prev = p;
                prev_len = len;
            }
            sa[m + (p >> 1)] = names;   // 1-based here, 0 is an empty slot
        }
        // The names in text order form the reduced text, at the array's end.
        // Without a branch, as above; the slot below the text may take a stray -1.
        for (int32_t i = n - 1, j = n - 1; i >= m; --i) {
            const int32_t name = sa[i];
            sa[j] = name - 1;
            j -= name > 0;
        }

        // 3. Sort the reduced text's suffixes: the LMS suffixes in order.
        if (sort_reduced(sa, n, m, names) != 0) return -1;
        int32_t j = n;
        types.each_lms_down([&](int32_t p) { sa[--j] = p; });
        for (int32_t i = 0; i < m; ++i) {
            if (i + 32 < m) __builtin_prefetch(sa + n - m + sa[i + 32]);
            sa[i] = sa[n - m + sa[i]];
        }
        memset(sa + m, 0, static_cast<size_t>(n - m) * sizeof(int32_t));
        // Sorted LMS suffixes to their bucket tails, the largest first, so that no
        // entry is overwritten before it has moved.
        int32_t* tail = bk.tails();
        for (int32_t i = m - 1; i >= 0; --i) {
            const int32_t p = sa[i];
            sa[i] = 0;
            sa[--tail[t[p]]] = p;
        }
    }
    // 4. Every other suffix from the sorted LMS suffixes.
    induce_l(t, sa, n, bk.heads(), false);
    induce_s(t, sa, n, bk.tails(), false);
    return 0;
}

}  // namespace
