// The suffix order and the bisection search against plain references, and the
// shapes of difference record sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "diff_test_util.h"
#include "diffengine/diff_generate.h"
#include "diffengine/patch_format.h"
#include "diffengine/suffix_match.h"

namespace {

bytes_t small_alphabet(size_t len, uint32_t seed, int letters)
{
    std::mt19937 rng(seed);
    bytes_t b(len);
    for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % letters);
    return b;
}

// Suffix order by plain comparison: a proper prefix sorts first.
std::vector<int32_t> naive_order(const bytes_t& t)
{
    // The order includes the empty suffix at position t.size(), so it has one entry more than the
    // text and that entry always sorts first; for "ba" the result is {2, 1, 0}.
    std::vector<int32_t> I(t.size() + 1);
    for (size_t i = 0; i <= t.size(); ++i) I[i] = static_cast<int32_t>(i);
    // lexicographical_compare puts a proper prefix before any longer suffix that starts with it,
    // so "a" sorts before "ab".
    std::sort(I.begin(), I.end(), [&](int32_t a, int32_t b) {
        return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
    });
    return I;
}

// The search exactly as described: whole-length comparisons at every step.
int64_t reference_search(const std::vector<int32_t>& I, const bytes_t& old, const uint8_t* nw, int64_t m, int64_t* pos)
{
    const int64_t n = static_cast<int64_t>(old.size());
    // Counts the leading bytes where old at `at` and the query agree, stopping at the end of
    // either one.
    auto matchlen = [&](int64_t at) {
        int64_t i = 0;
        while (at + i < n && i < m && old[at + i] == nw[i]) ++i;
        return i;
    };
    // Bisects over indices 0..n of I, which has n+1 entries; the loop ends with st and en
    // adjacent.
    int64_t st = 0, en = n;
    while (en - st > 1) {
        int64_t x = st + (en - st) / 2;
        // Compares only min(n - I[x], m) bytes, so a suffix shorter than the query that equals the
        // query's first bytes compares 0 and moves en down, even when longer suffixes above it are
        // smaller than the query.
        if (memcmp(old.data() + I[x], nw, static_cast<size_t>(std::min(n - I[x], m))) < 0)
            st = x;
        else
            en = x;
    }
    // Picks the longer match of the two neighbours; on a tie, such as 3 and 3, the suffix at I[en]
    // is the one returned.
    int64_t a = matchlen(I[st]), b = matchlen(I[en]);
    if (a > b) {
        *pos = I[st];
        return a;
    }
    *pos = I[en];
    return b;
}

class SuffixMatch : public DiffEngineTest {};

TEST_F(SuffixMatch, SortMatchesThePlainOrder)
{
    const bytes_t inputs[] = {{},
                              {'x'},
                              bytes_t(300, 0),
                              small_alphabet(2000, 1, 2),
                              small_alphabet(2000, 2, 4),
                              random_bytes(3000, 3),
                              firmware_like(5000, 4)};
    // Each input goes through suffix_sort, which must return 0, and its order must match the plain
    // sort, including the empty suffix that comes first.
    for (const bytes_t& t : inputs) {
        suffix_index_t idx;
        ASSERT_EQ(suffix_sort(&idx, t.data(), static_cast<int64_t>(t.size())), 0);
        EXPECT_EQ(idx.I, naive_order(t)) << t.size();
    }
}

TEST_F(SuffixMatch, SearchFollowsTheBisectionExactly)
{
    // Tails of the old image that are prefixes of the query make the comparison
    // non-monotone; the search must land where the plain bisection lands.
    bytes_t old_img = small_alphabet(4000, 5, 3);
    // The 40 trailing 'a' bytes give the old image short tails made only of 'a', which are proper
    // prefixes of the 60-byte 'a' run put into the queries below, so these tails compare as equal
    // in the bisection.
    old_img.insert(old_img.end(), 40, 'a');
    suffix_index_t idx;
    ASSERT_EQ(suffix_sort(&idx, old_img.data(), static_cast<int64_t>(old_img.size())), 0);
    // The reference bisects over the plain order, which the test above shows equals idx.I.
    const std::vector<int32_t> I = naive_order(old_img);
    bytes_t queries = small_alphabet(3000, 6, 3);
    queries.insert(queries.begin() + 1000, 60, 'a');
    for (size_t at = 0; at < queries.size(); ++at) {
        // Query lengths cycle from 1 to 97 with the position and are capped by the bytes left; for
        // example, at = 100 gives a length of 4.
        const int64_t m = static_cast<int64_t>(std::min<size_t>(queries.size() - at, 1 + at % 97));
        // The two outputs start at different values, so a search that never writes its position
        // cannot match the reference.
        int64_t pos = -1, ref_pos = -2;
        int64_t len = suffix_search(idx, queries.data() + at, m, &pos);
        int64_t ref_len = reference_search(I, old_img, queries.data() + at, m, &ref_pos);
        ASSERT_EQ(len, ref_len) << at;
        ASSERT_EQ(pos, ref_pos) << at;
    }
}

TEST_F(SuffixMatch, SearchesInStepEqualSingleSearches)
{
    // Long enough for buckets by two leading bytes, with a zero run at the end so that
    // queries meet the one-byte suffix and others above the key buckets.
    bytes_t old_img = firmware_like(600000, 12);
    // The 100 trailing zeros put the one-byte suffix and other short zero suffixes at the very end
    // of the old image.
    old_img.insert(old_img.end(), 100, 0);
    suffix_index_t idx;
    ASSERT_EQ(suffix_sort(&idx, old_img.data(), static_cast<int64_t>(old_img.size())), 0);
    // The rest of the test needs the index to use two-byte key buckets, so it stops here if this
    // length did not produce them.
    ASSERT_EQ(idx.keys.bytes, 2);
    bytes_t queries = firmware_like(5000, 13);
    queries.insert(queries.begin() + 2000, 40, 0);
    const int64_t N = static_cast<int64_t>(queries.size());
    // Starts every 7 bytes with run sizes from 1 to 16, which is why the result arrays hold 16
    // entries; each query in a run reaches the end of the new bytes.
    for (int64_t from = 0; from < N; from += 7) {
        const int64_t count = std::min<int64_t>(1 + from % 16, N - from);
        int64_t lens[16], positions[16];
        suffix_search_run(idx, queries.data(), N, from, count, lens, positions);
        for (int64_t k = 0; k < count; ++k) {
            int64_t pos = -1;
            // The k-th result of the run must equal one search at from + k, with the query running
            // to N.
            ASSERT_EQ(lens[k], suffix_search(idx, queries.data() + from + k, N - from - k, &pos)) << from + k;
            ASSERT_EQ(positions[k], pos) << from + k;
        }
    }
}

// Reads the 8-byte smag64 value stored at p.
int64_t smag_at(const uint8_t* p)
{
    ByteCursor in(p, 8);
    return smag64_get(in);
}

std::vector<int64_t> header_values(const uint8_t* out)
{
    // Returns the three header values in the layout that plain_records writes: control byte count,
    // diff byte count and new length.
    return {smag_at(out), smag_at(out + 8), smag_at(out + 16)};
}

TEST_F(SuffixMatch, EqualBytesGiveOneAddBlock)
{
    bytes_t old_img = firmware_like(20000, 7);
    suffix_index_t idx;
    bytes_t out(30000);
    uint64_t len = 0;
    ASSERT_EQ(build_diff_records(&idx, old_img.data(), 20000, old_img.data(), 4096, out.data(), &len, out.size()), 0);
    // A new image equal to the first 4096 old bytes gives one triple (24 control bytes), 4096 diff
    // bytes, and a new length of 4096.
    EXPECT_EQ(header_values(out.data()), (std::vector<int64_t>{24, 4096, 4096}));
    EXPECT_EQ(smag_at(out.data() + 24), 4096);
    EXPECT_EQ(smag_at(out.data() + 32), 0);
    EXPECT_EQ(smag_at(out.data() + 40), -4096);
    // The output is the 24-byte header, the 24-byte triple, then 4096 diff bytes, which are all
    // zero because new minus old is 0 at every byte.
    EXPECT_EQ(len, 48u + 4096);
    EXPECT_TRUE(std::all_of(out.begin() + 48, out.begin() + 48 + 4096, [](uint8_t b) { return b == 0; }));
}

TEST_F(SuffixMatch, NothingInCommonGoesToTheExtraBlockAndRoomIsExact)
{
    bytes_t old_img(5000, 'a');
    bytes_t nw(3000, 'b');
    suffix_index_t idx;
    bytes_t out(10000);
    uint64_t len = 0;
    ASSERT_EQ(build_diff_records(&idx, old_img.data(), 5000, nw.data(), 3000, out.data(), &len, out.size()), 0);
    const std::vector<int64_t> h = header_values(out.data());
    EXPECT_EQ(h[1], 0) << "no diff bytes";
    // The first value of each 24-byte triple, its diff length, is 0, so all 3000 new bytes are
    // extra bytes.
    for (int64_t t = 0; t < h[0] / 24; ++t) EXPECT_EQ(smag_at(out.data() + 24 + 24 * t), 0);
    EXPECT_EQ(len, static_cast<uint64_t>(24 + h[0] + 3000));
    bytes_t again(10000);
    uint64_t len2 = 0;
    // Room of exactly len bytes is enough, and one byte less must be refused with kDiffErrNoFit.
    EXPECT_EQ(build_diff_records(&idx, old_img.data(), 5000, nw.data(), 3000, again.data(), &len2, len), 0);
    EXPECT_EQ(build_diff_records(&idx, old_img.data(), 5000, nw.data(), 3000, again.data(), &len2, len - 1),
              kDiffErrNoFit);
}

// bsdiff's scan as written, one search after the other, into the layout of
// build_diff_records: header, control triples, diff bytes, extra bytes.
bytes_t plain_records(const suffix_index_t& idx, const bytes_t& old_img, const uint8_t* nw, int64_t N)
{
    const int64_t n = static_cast<int64_t>(old_img.size());
    const uint8_t* old = old_img.data();
    bytes_t ctrl, db, eb;
    auto put = [&](int64_t v) {
        uint8_t b[8];
        smag64_put(v, b);
        ctrl.insert(ctrl.end(), b, b + 8);
    };
    // scan and pos are the current match in new and old, and len is its length; lastscan and
    // lastpos mark where the last record's diff region starts; lastoffset is pos - scan of the
    // last match.
    int64_t scan = 0, len = 0, pos = 0, lastscan = 0, lastpos = 0, lastoffset = 0;
    while (scan < N) {
        int64_t oldscore = 0;
        // scan first steps past the last match, while scsc keeps counting from where it stopped,
        // so oldscore counts each byte once.
        for (int64_t scsc = scan += len; scan < N; ++scan) {
            len = suffix_search(idx, nw + scan, N - scan, &pos);
            for (; scsc < scan + len; ++scsc)
                if (scsc + lastoffset < n && old[scsc + lastoffset] == nw[scsc]) ++oldscore;
            // Stops when the found match is exactly the continuation of the last alignment (and is
            // not empty) or is longer than it by more than 8 bytes.
            if ((len == oldscore && len != 0) || len > oldscore + 8) break;
            // Drops the byte at scan from oldscore before the window moves on by one.
            if (scan + lastoffset < n && old[scan + lastoffset] == nw[scan]) --oldscore;
        }
        // A match that only continues the last alignment makes no record, so scanning resumes past
        // it.
        if (len == oldscore && scan != N) continue;
        int64_t s = 0, sf = 0, lenf = 0, lenb = 0;
        // Extends forward from the last match while at least half of the bytes agree, keeping the
        // best length; for agree, agree, differ the scores are 1, 2, 1, so lenf = 2.
        for (int64_t i = 1; lastscan + i <= scan && lastpos + i <= n; ++i) {
            if (old[lastpos + i - 1] == nw[lastscan + i - 1]) ++s;
            if (s * 2 - i > sf * 2 - lenf) sf = s, lenf = i;
        }
        // A backward extension exists only if a match was found before the end of the new bytes.
        if (scan < N) {
            int64_t sb = 0;
            s = 0;
            for (int64_t i = 1; scan - i >= lastscan && pos - i >= 0; ++i) {
                if (old[pos - i] == nw[scan - i]) ++s;
                if (s * 2 - i > sb * 2 - lenb) sb = s, lenb = i;
            }
        }
        // When the forward and backward extensions overlap, the split goes where forward agreement
        // most exceeds backward agreement, and lens bytes of the overlap stay with the forward
        // part.
        if (lastscan + lenf > scan - lenb) {
            const int64_t overlap = (lastscan + lenf) - (scan - lenb);
            int64_t ss = 0, lens = 0;
            s = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (nw[scan - lenb + i] == old[lastpos + (scan - lenb - lastscan) + i]) ++s;
                if (nw[scan - lenb + i] == old[pos - lenb + i]) --s;
                if (s > ss) ss = s, lens = i + 1;
            }
            lenf += lens - overlap;
            lenb -= lens;
        }
        // Diff bytes are new minus old, wrapping modulo 256.
        for (int64_t i = 0; i < lenf; ++i) db.push_back(static_cast<uint8_t>(nw[lastscan + i] - old[lastpos + i]));
        eb.insert(eb.end(), nw + lastscan + lenf, nw + scan - lenb);
        put(lenf);
        put((scan - lenb) - (lastscan + lenf));
        // The third value is the seek in old from the end of the diff region to the start of the
        // next match's backward extension.
        put((pos - lenb) - (lastpos + lenf));
        lastscan = scan - lenb;
        lastpos = pos - lenb;
        lastoffset = pos - scan;
    }
    // The header is 24 bytes: control size, diff size and new length, then the three sections
    // follow in that order.
    bytes_t out(24);
    smag64_put(static_cast<int64_t>(ctrl.size()), out.data());
    smag64_put(static_cast<int64_t>(db.size()), out.data() + 8);
    smag64_put(N, out.data() + 16);
    out.insert(out.end(), ctrl.begin(), ctrl.end());
    out.insert(out.end(), db.begin(), db.end());
    out.insert(out.end(), eb.begin(), eb.end());
    return out;
}

// A newer build of old: most words kept, an address in every few changed, blocks
// moved, new code inserted and a table dropped.
bytes_t relocated(const bytes_t& old_img, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes_t nw = old_img;
    // Flips bit 0x10 of one byte in each stride of 8 to 103 bytes.
    for (size_t at = rng() % 64; at + 4 <= nw.size(); at += 8 + rng() % 96) nw[at + rng() % 4] ^= 0x10;
    // Moves 6000 bytes from offset 3000 to offset 20000 of the shortened image, then inserts 2500
    // new bytes at 12000 and drops 1000 bytes at 30000; this needs an old image well past 31000
    // bytes.
    bytes_t moved(nw.begin() + 3000, nw.begin() + 9000);
    nw.erase(nw.begin() + 3000, nw.begin() + 9000);
    nw.insert(nw.begin() + 20000, moved.begin(), moved.end());
    const bytes_t fresh = firmware_like(2500, seed + 1);
    nw.insert(nw.begin() + 12000, fresh.begin(), fresh.end());
    nw.erase(nw.begin() + 30000, nw.begin() + 31000);
    return nw;
}

struct cut_case_t {
    const char* name;
    bytes_t old_img, nw;
};

// The records, made afresh or taking over the scan of longer bytes, are those of the
// plain scan, for new bytes long enough for the scan to be split over the threads in
// each of its regimes: short matches (unrelated), matches from jump to jump (a newer
// build), long ones crossing the cuts and the stretches (a near copy, a long copy),
// one block, and runs of one byte.
TEST_F(SuffixMatch, RecordsFreshOrTakenOverFromALongerScanAreThePlainScans)
{
    const bytes_t code = firmware_like(40000, 41);
    bytes_t long_copy = random_bytes(1500, 45);
    long_copy.insert(long_copy.end(), code.begin() + 2000, code.begin() + 20000);
    const bytes_t tail = random_bytes(3000, 46);
    long_copy.insert(long_copy.end(), tail.begin(), tail.end());
    bytes_t copy = firmware_like(40000, 31);
    // The near copy has 40 bytes inserted at 5000 and 100 bytes removed at 20000 before its first
    // 24000 bytes are taken.
    copy.insert(copy.begin() + 5000, 40, 0x5A);
    copy.erase(copy.begin() + 20000, copy.begin() + 20100);
    bytes_t padded = firmware_like(30000, 33);
    padded.resize(40000, 0xFF);
    // Drops the first 100 bytes and inserts 300 more 0xFF bytes at 12000, inside the code part.
    bytes_t padded_new(padded.begin() + 100, padded.end());
    padded_new.insert(padded_new.begin() + 12000, 300, 0xFF);
    const cut_case_t cases[] = {
        {"unrelated", firmware_like(40000, 34), random_bytes(20000, 35)},
        {"near copy", firmware_like(40000, 31), bytes_t(copy.begin(), copy.begin() + 24000)},
        {"padding", padded, padded_new},
        {"newer build", code, relocated(code, 43)},
        {"long copy", code, long_copy},
        {"same bytes", code, bytes_t(code.begin() + 5000, code.begin() + 25000)},
    };
    for (const cut_case_t& c : cases) {
        suffix_index_t idx;
        const int64_t n = static_cast<int64_t>(c.old_img.size());
        const int64_t full = static_cast<int64_t>(c.nw.size());
        // The same memo goes to every call that writes into kept, while the calls into fresh pass
        // none.
        scan_memo_t memo;
        bytes_t kept(200000), fresh(200000);
        uint64_t kept_len = 0, fresh_len = 0;
        ASSERT_EQ(build_diff_records(&idx, c.old_img.data(), n, c.nw.data(), full, kept.data(), &kept_len, kept.size(),
                                     &memo), 0) << c.name;
        // The reference scan uses the index that the first build_diff_records call filled.
        const bytes_t plain = plain_records(idx, c.old_img, c.nw.data(), full);
        ASSERT_EQ(kept_len, plain.size()) << c.name;
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), kept.begin())) << c.name;
        // For every case here the cuts fall, each shorter than the one before, so each call into
        // kept follows a longer scan.
        for (int64_t cut : {full - 1, full - 4096, full / 2 + 7, int64_t{5000}, int64_t{2}}) {
            ASSERT_EQ(build_diff_records(&idx, c.old_img.data(), n, c.nw.data(), cut, kept.data(), &kept_len,
                                         kept.size(), &memo), 0) << c.name << " " << cut;
            ASSERT_EQ(build_diff_records(&idx, c.old_img.data(), n, c.nw.data(), cut, fresh.data(), &fresh_len,
                                         fresh.size()), 0) << c.name << " " << cut;
            const bytes_t plain_cut = plain_records(idx, c.old_img, c.nw.data(), cut);
            ASSERT_EQ(fresh_len, plain_cut.size()) << c.name << " " << cut;
            EXPECT_TRUE(std::equal(plain_cut.begin(), plain_cut.end(), fresh.begin())) << c.name << " " << cut;
            // Records reached through the memo must equal fresh ones in both length and bytes.
            ASSERT_EQ(kept_len, fresh_len) << c.name << " " << cut;
            EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + fresh_len, kept.begin())) << c.name << " " << cut;
            // One byte less room than the records need does not fit, taken over or not.
            EXPECT_EQ(build_diff_records(&idx, c.old_img.data(), n, c.nw.data(), cut, kept.data(), &kept_len,
                                         fresh_len - 1, &memo), kDiffErrNoFit) << c.name << " " << cut;
        }
    }
}

}  // namespace
