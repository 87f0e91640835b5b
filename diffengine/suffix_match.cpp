#include "diffengine/suffix_match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "diffengine/diff_generate.h"
#include "diffengine/parallel.h"
#include "diffengine/diff_log.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_plan.h"

namespace {

// Where a bisection for the query q must compare bytes: probes below `lo` fall on
// suffixes that sort below q in their leading key, except `end_rank` (the one-byte
// suffix at the text's end, a proper prefix of q, which the plain comparison puts
// above); probes at or above `hi` fall on suffixes above q. `known` bytes of q are
// shared by every suffix in [lo, hi).
struct probe_range_t {
    int64_t lo, hi, end_rank, known;
};

probe_range_t probe_range(const suffix_index_t& idx, const uint8_t* q, int64_t m)
{
    const suffix_keys_t& keys = idx.keys;
    const int32_t* start = keys.start.data();
    if (keys.bytes == 0) return probe_range_t{0, idx.n + 1, -1, 0};
    if (keys.bytes == 1) {
        if (m == 1) return probe_range_t{start[q[0]], start[q[0]], -1, 1};
        return probe_range_t{start[q[0]], start[q[0] + 1], -1, 1};
    }
    const int32_t first = q[0] * 257;
    if (m == 1) return probe_range_t{start[first], start[first], -1, 1};
    const int32_t key = first + q[1] + 1;
    const int64_t end_rank = start[first + 1] - start[first] == 1 ? start[first] : -1;
    return probe_range_t{start[key], start[key + 1], end_rank, 2};
}

}  // namespace

int64_t suffix_search(const suffix_index_t& idx, const uint8_t* nw, int64_t m, int64_t* pos)
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n;
    const int32_t* I = idx.I.data();
    int64_t st = 0, en = n;
    // Known common-prefix lengths of the new bytes with the suffixes at st and en:
    // every suffix between them shares the shorter of the two, so a comparison can
    // skip those bytes and still decide exactly as a whole-length comparison would.
    // A probe decided by the leading keys leaves its end's length unknown (0 here).
    int64_t lst = 0, len_en = 0;
    bool st_exact = true, en_exact = false;   // I[0] is the empty suffix
    const probe_range_t range = n > 0 ? probe_range(idx, nw, m) : probe_range_t{0, 1, -1, 0};
    while (en - st > 1) {
        const int64_t x = st + (en - st) / 2;
        bool below;
        if (x < range.lo) {
            below = x != range.end_rank;
            if (below) {
                st = x;
                lst = 0;
                st_exact = false;
            } else {
                en = x;
                len_en = 1;
                en_exact = true;
            }
            continue;
        }
        if (x >= range.hi) {
            en = x;
            len_en = 0;
            en_exact = false;
            continue;
        }
        const int64_t sx = I[x];
        const int64_t lim = n - sx < m ? n - sx : m;
        int64_t k = lst < len_en ? lst : len_en;
        if (k < range.known) k = range.known;
        const int64_t j = match_from(old + sx, nw, lim, k);
        below = j < lim && old[sx + j] < nw[j];
        if (below) {
            st = x;
            lst = j;
            st_exact = true;
        } else {
            en = x;
            len_en = j;
            en_exact = true;
        }
    }
    const int64_t sst = I[st], sen = I[en];
    const int64_t x = st_exact ? lst : match_from(old + sst, nw, n - sst < m ? n - sst : m, 0);
    const int64_t y = en_exact ? len_en : match_from(old + sen, nw, n - sen < m ? n - sen : m, 0);
    if (x > y) {
        *pos = sst;
        return x;
    }
    *pos = sen;
    return y;
}

namespace {

// bsdiff's approximate-match scan over new[0, N) against the sorted old image. For
// each block it calls emit(lastscan, lastpos, lenf, copy length, seek); a non-zero
// result ends the scan with that result.
template <typename Emit>
int scan_blocks(const suffix_index_t& idx, const uint8_t* nw, int64_t N, Emit emit)
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n;
    int64_t scan = 0, len = 0, pos = 0, lastscan = 0, lastpos = 0, lastoffset = 0;
    while (scan < N) {
        int64_t oldscore = 0;
        int64_t scsc = scan += len;
        for (; scan < N; ++scan) {
            len = suffix_search(idx, nw + scan, N - scan, &pos);
            for (; scsc < scan + len; ++scsc)
                if (scsc + lastoffset < n && old[scsc + lastoffset] == nw[scsc]) ++oldscore;
            if ((len == oldscore && len != 0) || len > oldscore + 8) break;
            if (scan + lastoffset < n && old[scan + lastoffset] == nw[scan]) --oldscore;
        }
        if (len == oldscore && scan != N) continue;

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
        int rc = emit(lastscan, lastpos, lenf, (scan - lenb) - (lastscan + lenf), (pos - lenb) - (lastpos + lenf));
        if (rc != 0) return rc;
        lastscan = scan - lenb;
        lastpos = pos - lenb;
        lastoffset = pos - scan;
    }
    return 0;
}

}  // namespace

int collect_piece_matches(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* new_img,
                          int64_t new_len, uint64_t piece_size, lcs_t* table, int64_t* matched, int32_t* failed)
{
    *failed = 0;
    if (suffix_sort(idx, old, old_len) != 0) {
        DIFF_LOG_E("mem out 1:%ld\r\n", static_cast<long>(old_len));
        return -1;
    }
    // The pieces are scanned side by side against the same order; their blocks are
    // then reported in piece order, as one scan after the other would.
    struct block_t {
        int64_t lenf, old_pos;
    };
    const int64_t f = static_cast<int64_t>(piece_size);
    const size_t pieces = static_cast<size_t>((new_len + f - 1) / f);
    std::vector<std::vector<block_t>> blocks(pieces);
    try {
        run_parallel(pieces, [&](size_t k) {
            const int64_t off = static_cast<int64_t>(k) * f;
            scan_blocks(*idx, new_img + off, std::min(f, new_len - off),
                        [&](int64_t, int64_t lastpos, int64_t lenf, int64_t, int64_t) {
                            if (lenf > 0) blocks[k].push_back(block_t{lenf, lastpos});
                            return 0;
                        });
        });
    } catch (const std::bad_alloc&) {
        DIFF_LOG_E("mem out 1:%ld\r\n", static_cast<long>(old_len));
        return -1;
    }
    for (size_t k = 0; k < pieces; ++k) {
        const int64_t off = static_cast<int64_t>(k) * f;
        for (const block_t& b : blocks[k]) {
            *matched += b.lenf;
            if (table && lcs_add_match(table, match_report_t{b.lenf, b.old_pos, piece_size, off, old_len}) != 0) {
                DIFF_LINE_E("e get lcs info\n\r");
                *failed = static_cast<int32_t>(k);
                return -1;
            }
        }
        std::vector<block_t>().swap(blocks[k]);
    }
    return 0;
}

int build_diff_records(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* nw, int64_t len,
                       uint8_t* out, uint64_t* out_len, uint64_t room)
{
    if (suffix_sort(idx, old, old_len) != 0) {
        printf("mem out 1:%ld", static_cast<long>(old_len));
        return -1;
    }
    std::vector<uint8_t> db, eb;
    try {
        db.reserve(static_cast<size_t>(len) + 1);
        eb.reserve(static_cast<size_t>(len) + 1);
    } catch (const std::bad_alloc&) {
        printf("mem out 2:%ld\n", static_cast<long>(len));
        return -1;
    }
    const uint64_t head = 24;
    if (room < head) return kDiffErrNoFit;
    uint64_t w = head;
    int rc = scan_blocks(*idx, nw, len, [&](int64_t lastscan, int64_t lastpos, int64_t lenf, int64_t copy, int64_t seek) {
        for (int64_t i = 0; i < lenf; ++i) db.push_back(static_cast<uint8_t>(nw[lastscan + i] - old[lastpos + i]));
        eb.insert(eb.end(), nw + lastscan + lenf, nw + lastscan + lenf + copy);
        for (int64_t v : {lenf, copy, seek}) {
            if (w + 8 > room) return static_cast<int>(kDiffErrNoFit);
            smag64_put(v, out + w);
            w += 8;
        }
        return 0;
    });
    if (rc != 0) return rc;
    smag64_put(static_cast<int64_t>(w - head), out);
    if (w + db.size() > room) return kDiffErrNoFit;
    memcpy(out + w, db.data(), db.size());
    w += db.size();
    smag64_put(static_cast<int64_t>(db.size()), out + 8);
    smag64_put(len, out + 16);
    if (!eb.empty()) {
        if (w + eb.size() > room) return kDiffErrNoFit;
        memcpy(out + w, eb.data(), eb.size());
        w += eb.size();
    }
    *out_len = w;
    return 0;
}
