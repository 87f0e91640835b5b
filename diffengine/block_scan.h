// bsdiff's approximate-match scan over the sorted suffixes of the working copy: the
// blocks it finds and where it stands between them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "diffengine/parallel.h"
#include "diffengine/suffix_match.h"

// Searches ahead of a scan that reads every position, at most; from kSharedAhead
// on they are split over the threads in groups of kSearchLanes.
constexpr int64_t kWidestAhead = 512;
constexpr int64_t kSharedAhead = 128;

// The block that ends where the scan stopped at `scan` with the match (len, pos):
// its forward part from the last block's end (at->lastscan, at->lastpos), its copy
// and its seek go to emit, and *at becomes the state after it.
template <typename Emit>
inline int close_block(const suffix_index_t& idx, const uint8_t* nw, int64_t N, int64_t scan, int64_t len,
                       int64_t pos, int64_t depends, scan_state_t* at, Emit& emit)
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n, lastscan = at->lastscan, lastpos = at->lastpos;
    int64_t s = 0, sf = 0, lenf = 0;
    for (int64_t i = 1; lastscan + i <= scan && lastpos + i <= n; ++i) {
        if (old[lastpos + i - 1] == nw[lastscan + i - 1]) ++s;
        if (s * 2 - i > sf * 2 - lenf) {
            sf = s;
            lenf = i;
        }
    }
    int64_t lenb = 0;
    if (scan < N) {
        int64_t sb = 0;
        s = 0;
        for (int64_t i = 1; scan - i >= lastscan && pos - i >= 0; ++i) {
            if (old[pos - i] == nw[scan - i]) ++s;
            if (s * 2 - i > sb * 2 - lenb) {
                sb = s;
                lenb = i;
            }
        }
    }
    if (lastscan + lenf > scan - lenb) {
        int64_t overlap = (lastscan + lenf) - (scan - lenb);
        int64_t ss = 0, lens = 0;
        s = 0;
        for (int64_t i = 0; i < overlap; ++i) {
            if (nw[scan - lenb + i] == old[lastpos + (scan - lenb - lastscan) + i]) ++s;
            if (nw[scan - lenb + i] == old[pos - lenb + i]) --s;
            if (s > ss) {
                ss = s;
                lens = i + 1;
            }
        }
        lenf += lens - overlap;
        lenb -= lens;
    }
    const scan_state_t after{scan, len, pos, scan - lenb, pos - lenb, pos - scan, depends};
    const int rc =
        emit(lastscan, lastpos, lenf, (scan - lenb) - (lastscan + lenf), (pos - lenb) - (lastpos + lenf), after);
    *at = after;
    return rc;
}

// Where the scan stands when it starts looking for the next block: at `scan`, matching
// against the old bytes at `lastoffset`, `pos` being the last search's match. From
// here on, where it searches and where its blocks end depend on nothing else: the
// last block's start only shapes the blocks themselves.
struct scan_top_t {
    int64_t scan, lastoffset, pos, depends;
};

struct no_tops {
    int operator()(const scan_top_t&) const { return 0; }
};

// bsdiff's approximate-match scan over new[0, N) against the sorted old image, from
// the state `at` (the start, or the state after an earlier block). For each block it
// calls emit(lastscan, lastpos, lenf, copy length, seek, state after the block), and
// top(where it stands) each time it starts looking for a block; a non-zero result of
// either ends the scan with that result. `widest` bounds the searches made ahead
// (kSearchLanes when the caller already keeps the threads busy).
template <typename Emit, typename Top = no_tops>
inline int scan_blocks(const suffix_index_t& idx, const uint8_t* nw, int64_t N, const scan_state_t& at,
                       int64_t widest, Emit emit, Top top = Top())
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n;
    // A search's result depends on its position alone. Where the scan searches one
    // position after the other, the next ones are searched ahead, twice as many each
    // time up to `widest`; a jump starts again with one. Where nothing matches, the
    // scan reads every position and a wide window keeps the threads on it.
    int64_t ahead_from = 0, ahead_count = 0, ahead_len[kWidestAhead], ahead_pos[kWidestAhead],
            ahead_need[kWidestAhead], run = 1, last = -2;
    int64_t depends = at.depends;
    auto search_at = [&](int64_t from, int64_t* p) {
        if (from < ahead_from || from >= ahead_from + ahead_count) {
            run = from == last + 1 ? std::min(run * 2, widest) : 1;
            ahead_from = from;
            ahead_count = std::min(run, N - from);
            run_parallel(static_cast<size_t>((ahead_count + kSearchLanes - 1) / kSearchLanes),
                         ahead_count >= kSharedAhead ? n : 0, [&](size_t g) {
                             const int64_t k = static_cast<int64_t>(g) * kSearchLanes;
                             suffix_search_run(idx, nw, N, from + k, std::min(kSearchLanes, ahead_count - k),
                                               ahead_len + k, ahead_pos + k, ahead_need + k);
                         });
        }
        last = from;
        depends = std::max(depends, from + ahead_need[from - ahead_from]);
        *p = ahead_pos[from - ahead_from];
        return ahead_len[from - ahead_from];
    };
    scan_state_t state = at;
    int64_t scan = at.scan, len = at.len, pos = at.pos;
    while (scan < N) {
        const int64_t lastoffset = state.lastoffset;
        int64_t oldscore = 0;
        int64_t scsc = scan += len;
        int rc = top(scan_top_t{scan, lastoffset, pos, depends});
        if (rc != 0) return rc;
        for (; scan < N; ++scan) {
            len = search_at(scan, &pos);
            for (; scsc < scan + len; ++scsc)
                if (scsc + lastoffset < n && old[scsc + lastoffset] == nw[scsc]) ++oldscore;
            if ((len == oldscore && len != 0) || len > oldscore + 8) break;
            if (scan + lastoffset < n && old[scan + lastoffset] == nw[scan]) --oldscore;
        }
        if (len == oldscore && scan != N) continue;
        rc = close_block(idx, nw, N, scan, len, pos, depends, &state, emit);
        if (rc != 0) return rc;
    }
    return 0;
}

