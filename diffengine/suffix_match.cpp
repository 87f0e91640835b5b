#include "diffengine/suffix_match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "diffengine/block_scan.h"
#include "diffengine/diff_common.h"
#include "diffengine/parallel.h"
#include "diffengine/diff_log.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_table.h"
#include "diffengine/scan_split.h"

namespace {

constexpr int64_t kScanWeight = 4;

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

// One bisection under way, one probe at a time, so that several can run in step.
struct search_state_t {
    const uint8_t* q;
    int64_t m;
    int64_t st, en;
    // Known common-prefix lengths of the query with the suffixes at st and en:
    // every suffix between them shares the shorter of the two, so a comparison can
    // skip those bytes and still decide exactly as a whole-length comparison would.
    // A probe decided by the leading keys leaves its end's length unknown (0 here).
    int64_t lst, len_en;
    bool st_exact, en_exact;   // I[0] is the empty suffix
    probe_range_t range;
    int64_t x;                 // the probe that needs the order's bytes
    int64_t reach;             // the longest common prefix any comparison found
};

void search_begin(const suffix_index_t& idx, search_state_t* s, const uint8_t* q, int64_t m)
{
    *s = search_state_t{q, m, 0, idx.n, 0, 0, true, false,
                        idx.n > 0 ? probe_range(idx, q, m) : probe_range_t{0, 1, -1, 0}, 0, 0};
}

// Makes the probes the leading keys decide; true with s->x set when the next one
// needs the order's bytes, false when the bisection is over.
bool search_advance(search_state_t* s)
{
    while (s->en - s->st > 1) {
        const int64_t x = s->st + (s->en - s->st) / 2;
        if (x < s->range.lo) {
            if (x != s->range.end_rank) {
                s->st = x;
                s->lst = 0;
                s->st_exact = false;
            } else {
                s->en = x;
                s->len_en = 1;
                s->en_exact = true;
            }
        } else if (x >= s->range.hi) {
            s->en = x;
            s->len_en = 0;
            s->en_exact = false;
        } else {
            s->x = x;
            return true;
        }
    }
    return false;
}

// Where the bytes of the pending probe's comparison start.
inline int64_t probe_skip(const search_state_t& s)
{
    return std::max(std::min(s.lst, s.len_en), s.range.known);
}

void search_probe(const suffix_index_t& idx, search_state_t* s)
{
    const int64_t n = idx.n;
    const int64_t sx = idx.I[static_cast<size_t>(s->x)];
    const int64_t lim = n - sx < s->m ? n - sx : s->m;
    const int64_t j = match_from(idx.old + sx, s->q, lim, probe_skip(*s));
    s->reach = std::max(s->reach, j);
    if (j < lim && idx.old[sx + j] < s->q[j]) {
        s->st = s->x;
        s->lst = j;
        s->st_exact = true;
    } else {
        s->en = s->x;
        s->len_en = j;
        s->en_exact = true;
    }
}

// The result of a finished bisection; *need receives how many bytes of the query it
// depended on: the same query cut to that many bytes or more gives the same result.
int64_t search_result(const suffix_index_t& idx, const search_state_t& s, int64_t* pos, int64_t* need = nullptr)
{
    const uint8_t* old = idx.old;
    const int64_t n = idx.n, m = s.m;
    const int64_t sst = idx.I[static_cast<size_t>(s.st)], sen = idx.I[static_cast<size_t>(s.en)];
    const int64_t x = s.st_exact ? s.lst : match_from(old + sst, s.q, n - sst < m ? n - sst : m, 0);
    const int64_t y = s.en_exact ? s.len_en : match_from(old + sen, s.q, n - sen < m ? n - sen : m, 0);
    // A comparison decided by a differing byte or by the suffix's end reads one byte
    // past their common prefix; the leading keys read two bytes, and a query of one
    // byte takes another road through them.
    if (need) *need = std::max<int64_t>(std::max({s.reach, x, y}) + 1, 2);
    if (x > y) {
        *pos = sst;
        return x;
    }
    *pos = sen;
    return y;
}

}  // namespace

int64_t suffix_search(const suffix_index_t& idx, const uint8_t* nw, int64_t m, int64_t* pos)
{
    search_state_t s;
    search_begin(idx, &s, nw, m);
    while (search_advance(&s)) search_probe(idx, &s);
    return search_result(idx, s, pos);
}

void suffix_search_run(const suffix_index_t& idx, const uint8_t* nw, int64_t N, int64_t from, int64_t count,
                       int64_t* lens, int64_t* positions, int64_t* needs)
{
    search_state_t lanes[kSearchLanes];
    int64_t lane_of[kSearchLanes];
    count = std::min(count, kSearchLanes);
    int64_t busy = 0;
    for (int64_t k = 0; k < count; ++k) {
        search_state_t& s = lanes[busy];
        search_begin(idx, &s, nw + from + k, N - from - k);
        if (search_advance(&s)) {
            __builtin_prefetch(idx.I.data() + s.x);
            lane_of[busy++] = k;
        } else {
            lens[k] = search_result(idx, s, positions + k, needs ? needs + k : nullptr);
        }
    }
    while (busy > 0) {
        for (int64_t b = 0; b < busy; ++b)
            __builtin_prefetch(idx.old + idx.I[static_cast<size_t>(lanes[b].x)] + probe_skip(lanes[b]));
        for (int64_t b = 0; b < busy;) {
            search_state_t& s = lanes[b];
            search_probe(idx, &s);
            if (search_advance(&s)) {
                __builtin_prefetch(idx.I.data() + s.x);
                ++b;
                continue;
            }
            lens[lane_of[b]] = search_result(idx, s, positions + lane_of[b], needs ? needs + lane_of[b] : nullptr);
            --busy;
            s = lanes[busy];
            lane_of[b] = lane_of[busy];
        }
    }
}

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
        // A scan costs several passes over its bytes: it is worth threads sooner.
        run_parallel(pieces, kScanWeight * (old_len + new_len), [&](size_t k) {
            const int64_t off = static_cast<int64_t>(k) * f;
            scan_blocks(*idx, new_img + off, std::min(f, new_len - off), scan_state_t{}, kSearchLanes,
                        [&](int64_t, int64_t lastpos, int64_t lenf, int64_t, int64_t, const scan_state_t&) {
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
                       uint8_t* out, uint64_t* out_len, uint64_t room, scan_memo_t* memo)
{
    if (suffix_sort(idx, old, old_len) != 0) {
        printf("mem out 1:%ld", static_cast<long>(old_len));
        return -1;
    }
    scan_memo_t own;
    if (!memo) memo = &own;
    // The blocks of an earlier scan of the same bytes that did not depend on the bytes
    // from len on, and the state after the last of them.
    size_t kept = 0;
    if (memo->nw == nw && memo->old == old && memo->rewrites == idx->rewrites) {
        while (kept < memo->marks.size() && memo->marks[kept].after.scan < len && memo->marks[kept].after.depends <= len)
            ++kept;
    }
    const scan_memo_t::mark_t from = kept > 0 ? memo->marks[kept - 1] : scan_memo_t::mark_t{};
    memo->nw = nw;
    memo->old = old;
    memo->rewrites = idx->rewrites;
    memo->marks.resize(kept);
    std::vector<uint8_t>& db = memo->diff;
    std::vector<uint8_t>& eb = memo->extra;
    try {
        db.resize(from.diff_len);
        eb.resize(from.extra_len);
        db.reserve(static_cast<size_t>(len) + 1);
        eb.reserve(static_cast<size_t>(len) + 1);
    } catch (const std::bad_alloc&) {
        printf("mem out 2:%ld\n", static_cast<long>(len));
        return -1;
    }
    const uint64_t head = 24;
    if (room < head) return kDiffErrNoFit;
    // The triples of the blocks taken over are in `out` already.
    uint64_t w = head + 24 * kept;
    if (w > room) return kDiffErrNoFit;
    int rc = scan_split(*idx, nw, len, from.after,
                         [&](int64_t lastscan, int64_t lastpos, int64_t lenf, int64_t copy, int64_t seek,
                             const scan_state_t& after) {
        for (int64_t i = 0; i < lenf; ++i) db.push_back(static_cast<uint8_t>(nw[lastscan + i] - old[lastpos + i]));
        eb.insert(eb.end(), nw + lastscan + lenf, nw + lastscan + lenf + copy);
        for (int64_t v : {lenf, copy, seek}) {
            if (w + 8 > room) return static_cast<int>(kDiffErrNoFit);
            smag64_put(v, out + w);
            w += 8;
        }
        memo->marks.push_back(scan_memo_t::mark_t{after, db.size(), eb.size()});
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
