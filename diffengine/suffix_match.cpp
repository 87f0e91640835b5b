#include "diffengine/suffix_match.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "diffengine/diff_common.h"
#include "diffengine/diff_log.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_table.h"

int64_t suffix_search(const suffix_index_t& idx, const uint8_t* nw, int64_t m, int64_t* pos)
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n;
    const int32_t* I = idx.I.data();
    int64_t st = 0, en = n;
    // Known common-prefix lengths of the new bytes with the suffixes at st and en:
    // every suffix between them shares the shorter of the two, so a comparison can
    // skip those bytes and still decide exactly as a whole-length comparison would.
    int64_t lst = 0, len_en = 0;
    bool en_exact = false;
    while (en - st > 1) {
        int64_t x = st + (en - st) / 2;
        int64_t sx = I[x];
        int64_t lim = n - sx < m ? n - sx : m;
        int64_t k = lst < len_en ? lst : len_en;
        int64_t j = match_from(old + sx, nw, lim, k);
        if (j < lim && old[sx + j] < nw[j]) {
            st = x;
            lst = j;
        } else {
            en = x;
            len_en = j;
            en_exact = true;
        }
    }
    // I[0] is the empty suffix, so lst is exact also when st never moved.
    int64_t sst = I[st], sen = I[en];
    int64_t x = lst;
    int64_t y = en_exact ? len_en : match_from(old + sen, nw, n - sen < m ? n - sen : m, 0);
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

int collect_piece_matches(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* piece,
                          int64_t piece_offset, int64_t piece_len, lcs_t* table, uint64_t piece_size,
                          int64_t* matched)
{
    if (suffix_sort(idx, old, old_len) != 0) {
        DIFF_LOG_E("mem out 1:%ld\r\n", static_cast<long>(old_len));
        return -1;
    }
    return scan_blocks(*idx, piece, piece_len, [&](int64_t, int64_t lastpos, int64_t lenf, int64_t, int64_t) {
        if (lenf <= 0) return 0;
        *matched += lenf;
        if (table && lcs_add_match(table, match_report_t{lenf, lastpos, piece_size, piece_offset, old_len}) != 0) {
            DIFF_LINE_E("e get lcs info\n\r");
            return -1;
        }
        return 0;
    });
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
