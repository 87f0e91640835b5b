/*
 * Builds the order in which pieces are rebuilt in place. lcs_Init makes one record per piece
 * position. lcs_add_match is then called once per match to credit the bytes a new piece reads from
 * each old piece position. lcs_order finally reorders the records so that each piece is rebuilt
 * when as few other pieces as possible still need its old bytes.
 */
#include "diffengine/piece_table.h"

#include <algorithm>
#include <new>

#include "diffengine/diff_common.h"
#include "diffengine/diff_log.h"

int lcs_Init(lcs_t* lcs, uint64_t flash_buf, int64_t max_len, int64_t new_len)
{
    uint64_t f = flash_buf;
    lcs->flash_buf = f;
    // Ceiling division: max_len 10000 with flash_buf 4096 gives 3 records, and record k starts as
    // piece k at offset k*flash_buf.
    lcs->rec_num = static_cast<int32_t>((static_cast<uint64_t>(max_len) + f - 1) / f);
    lcs->new_pieces = static_cast<int32_t>((static_cast<uint64_t>(new_len) + f - 1) / f);
    try {
        lcs->rec.resize(static_cast<size_t>(lcs->rec_num));
    } catch (const std::bad_alloc&) {
        return kDiffFail;
    }
    for (int32_t k = 0; k < lcs->rec_num; ++k) lcs->rec[k] = lcs_piece_t{k, static_cast<int32_t>(k * f), {}};
    return kDiffOk;
}

int lcs_add_match(lcs_t* lcs, const match_report_t& m)
{
    const int64_t f = static_cast<int64_t>(m.piece_size);
    const int32_t reader = static_cast<int32_t>(m.piece_offset / f);
    int64_t p = m.old_pos;
    const int64_t end = m.old_pos + m.lenf;
    while (p < end) {
        // A match can span piece boundaries: with f 4096, old_pos 4000 and lenf 200, it credits 96
        // bytes to piece 0, then 104 bytes to piece 1.
        int64_t e = p / f;
        int64_t g = std::min(end, (e + 1) * f) - p;
        if (e >= lcs->rec_num) return kDiffFail;
        // Bytes a piece reads from its own position are not recorded.
        if (e != reader) {
            std::vector<lcs_sub_t>& list = lcs->rec[static_cast<size_t>(e)].readers;
            // Readers stay sorted, and a reader already in the list only has its count raised.
            auto it = std::lower_bound(list.begin(), list.end(), reader,
                                       [](const lcs_sub_t& s, int32_t r) { return s.reader < r; });
            try {
                if (it == list.end() || it->reader != reader) it = list.insert(it, lcs_sub_t{reader, 0});
            } catch (const std::bad_alloc&) {
                DIFF_LOG_E("e i_new:%d,count:%d\n\r\n", reader, static_cast<int>(g));
                return kDiffFail;
            }
            it->count += static_cast<int32_t>(g);
        }
        p += g;
    }
    return kDiffOk;
}

namespace {

int64_t readers_total(const lcs_piece_t& r)
{
    int64_t sum = 0;
    for (const lcs_sub_t& s : r.readers) sum += s.count;
    return sum;
}

void log_readers(const lcs_piece_t& r)
{
    DIFF_LOG_I("oldpiece contain sum:%d newpiece:\r\n", static_cast<int>(r.readers.size()));
    for (const lcs_sub_t& s : r.readers) DIFF_LOG_I("count:%d,len:%d\r\n", s.reader, s.count);
    DIFF_LOG_I("oldpiece contain sum:%d  sumlen:%d\r\n", static_cast<int>(r.readers.size()),
               static_cast<int>(readers_total(r)));
}

}  // namespace

void lcs_order(lcs_t* lcs)
{
    std::vector<lcs_piece_t>& rec = lcs->rec;
    std::vector<int64_t> total(rec.size());
    for (size_t i = 0; i < rec.size(); ++i) total[i] = readers_total(rec[i]);
    for (size_t i = 0; i < rec.size(); ++i) {
        size_t best = i;
        // The scan stops at the first zero total; otherwise it picks the smallest total, taking
        // the earliest on ties. For example, totals 5, 0, 3 pick the second record.
        for (size_t j = i + 1; j < rec.size() && total[best] != 0; ++j)
            if (total[j] < total[best]) best = j;
        std::swap(rec[i], rec[best]);
        std::swap(total[i], total[best]);
        log_readers(rec[i]);
        // The piece is rebuilt now: it no longer needs old bytes kept for it.
        const int32_t done = rec[i].piece;
        // Removing the rebuilt piece as a reader lowers the remaining totals, so pieces whose old
        // bytes only it read become free to pick.
        for (size_t j = i; j < rec.size(); ++j) {
            std::vector<lcs_sub_t>& list = rec[j].readers;
            auto it = std::lower_bound(list.begin(), list.end(), done,
                                       [](const lcs_sub_t& s, int32_t r) { return s.reader < r; });
            if (it != list.end() && it->reader == done) {
                total[j] -= it->count;
                list.erase(it);
            }
        }
    }
}

void lcs_free(lcs_t* lcs)
{
    delete lcs;
}
