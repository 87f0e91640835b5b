#include "diffengine/piece_plan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"
#include "diffengine/entry_compression.h"

lcs_t* diff_lcs_build(diff_images_t* img, diff_settings_t* set)
{
    lcs_t* lcs = new (std::nothrow) lcs_t;
    int64_t max_len = std::max(img->old_len, img->new_len);
    if (!lcs || lcs_Init(lcs, set->flash_buf, max_len, img->new_len) != 0) {
        DIFF_LINE_E("e lcs_Init\r");
        lcs_free(lcs);
        return nullptr;
    }
    if (set->mode & kModeComOnly) return lcs;

    int64_t matched = 0;
    int32_t failed = 0;
    if (collect_piece_matches(&lcs->index, img->old_img, img->old_len, img->new_img, img->new_len, set->flash_buf,
                              lcs, &matched, &failed) != 0) {
        DIFF_LOG_E("err get diff piece info :%d\r\n", failed);
        lcs_free(lcs);
        return nullptr;
    }
    if (matched == 0) DIFF_LINE_I("recommend use commpress mode\n\r");
    lcs_order(lcs);
    return lcs;
}

namespace {

// Pieces per entry with `stored` compressed payload bytes and `images` sub-image
// records in the queue.
uint64_t diff_round_count(const que_t& que, const diff_settings_t& set, uint64_t stored, size_t images)
{
    const uint64_t u = stored, f = set.flash_buf, s = set.flash_sector, r = set.ram_buf;
    if (f > u || u - f < f + s) return 1;
    uint64_t n = (u - f - s) / f;
    n = std::min<uint64_t>(n, que.capacity - images);
    n = std::min<uint64_t>(n, r / s);
    n = std::min<uint64_t>(n, get_piece_max_ram_buf(r, f).quot);
    return n;
}

uint64_t diff_round_count(const que_t& que, const diff_settings_t& set, uint64_t stored)
{
    return diff_round_count(que, set, stored, que.pimgs.size());
}

// An entry's update runs beside the compressions when the entry holds at most this
// share of the image.
constexpr int64_t kOverlapShare = 16;
// Payloads waiting for their compression while later entries are built, at most, and
// compressors that may work at once.
constexpr size_t kPayloadsWaiting = 2;
constexpr size_t kCompressors = 2;

struct entry_build_t {
    std::vector<uint8_t> gathered;
    std::vector<size_t> taken;   // record positions of the pieces kept
    std::vector<uint32_t> sizes; // their new byte counts
    scan_memo_t scan;            // the payload's scan, for one without the last piece
};

// Where an entry's payload goes and the queue's payload bytes it is built against:
// the bytes stored so far, or, while earlier entries are still being compressed, the
// most they can come to.
struct entry_target_t {
    entry_slot_t* slot;
    uint64_t stored;
};

// The most a payload of the gathered bytes can take: 24 header bytes, a control
// triple per block (at most one per byte and one more) and the bytes themselves.
uint64_t payload_bound(uint64_t gathered)
{
    return 24 + 24 * (gathered + 1) + gathered;
}

// The entry's payload into its slot, with the room the queue has left: the gathered
// bytes themselves, or their difference records against the working copy.
int make_payload(diff_images_t* img, const diff_settings_t& set, lcs_t* lcs, que_t* que, entry_build_t& e,
                 const entry_target_t& to, uint64_t* payload_len)
{
    const uint64_t room = std::min(que->buf_len2() - to.stored, payload_bound(e.gathered.size()));
    if (!to.slot->reserve(room)) {
        DIFF_LOG_E("mem out new_tmp_b:%d\r\n", static_cast<int>(room));
        return kDiffFail;
    }
    uint8_t* dst = to.slot->payload.get();
    if (set.mode & kModeComOnly) {
        if (e.gathered.size() > room) {
            DIFF_LINE_E("com size larger than newfilesize,maybe not need com\r");
            return kDiffErrNoFit;
        }
        memcpy(dst, e.gathered.data(), e.gathered.size());
        *payload_len = e.gathered.size();
        return kDiffOk;
    }
    int rc = build_diff_records(&lcs->index, img->old_img, img->old_len, e.gathered.data(),
                                static_cast<int64_t>(e.gathered.size()), dst, payload_len, room, &e.scan);
    if (rc == kDiffErrNoFit) {
        DIFF_LINE_E("diff size larger than newfilesize,maybe not need diff\r");
        return kDiffErrNoFit;
    }
    if (rc != 0) {
        DIFF_LOG_E("err get diff piece info :%d\r\n", static_cast<int>(que->pairs.size()));
        return kDiffFail;
    }
    return kDiffOk;
}

int gather_pieces(diff_images_t* img, const diff_settings_t& set, lcs_t* lcs, que_t* que, size_t pos, uint64_t want,
                  uint64_t stored, entry_build_t* e)
{
    const uint64_t f = set.flash_buf;
    for (size_t p = pos; p < lcs->rec.size() && e->taken.size() < want; ++p) {
        const int64_t off = lcs->rec[p].offset;
        if (off >= img->new_len) continue;
        uint32_t size = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(f), img->new_len - off));
        if (size < f) DIFF_LINE_I("last newrsv way\r");
        if (static_cast<int64_t>(que->pimgs.size()) + 1 > diff_max_pieces()) {
            DIFF_LOG_E("e piece_img_count:%d,%ld\r\n", static_cast<int>(que->pimgs.size() + 1),
                       static_cast<long>(diff_max_pieces()));
            return kDiffErrNoFit;
        }
        if (stored + e->gathered.size() > que->buf_len2()) {
            DIFF_LINE_E("too len of que_t->buf_len2 piece_round\r");
            return kDiffErrNoFit;
        }
        const uint8_t* bytes = img->new_img + off;
        que->pimgs.push_back(pair_pimg_t{diff_crc16(0, bytes, size), size, static_cast<uint32_t>(off)});
        e->gathered.insert(e->gathered.end(), bytes, bytes + size);
        e->taken.push_back(p);
        e->sizes.push_back(size);
    }
    return kDiffOk;
}

// The device now holds the entry's new pieces (the last `kept` sub-image records):
// so does the working copy, and its suffix order follows while an entry is still
// to be computed against it.
void diff_repair_old(diff_images_t* img, lcs_t* lcs, const que_t& que, size_t kept, bool order_needed)
{
    for (size_t i = que.pimgs.size() - kept; i < que.pimgs.size(); ++i) {
        const pair_pimg_t& pi = que.pimgs[i];
        if (order_needed)
            suffix_index_rewrite(&lcs->index, img->old_img, pi.pimg_offset, img->new_img + pi.pimg_offset, pi.pimg_size);
        else
            memcpy(img->old_img + pi.pimg_offset, img->new_img + pi.pimg_offset, pi.pimg_size);
    }
    if (order_needed && lcs->index.valid) suffix_sort(&lcs->index, img->old_img, img->old_len);
}

// Whether a piece of the new image is left from record position pos on.
bool pieces_left(const lcs_t& lcs, size_t pos, int64_t new_len)
{
    for (; pos < lcs.rec.size(); ++pos)
        if (lcs.rec[pos].offset < new_len) return true;
    return false;
}

// One entry from record position pos with up to `want` pieces, its pieces gathered
// and its payload made in its slot; *consumed receives the positions up to and
// including its last piece.
int diff_build_entry(diff_images_t* img, const diff_settings_t& set, lcs_t* lcs, que_t* que, size_t pos,
                     uint64_t want, const entry_target_t& to, entry_build_t* e, size_t* consumed)
{
    int rc;
    try {
        e->gathered.reserve(static_cast<size_t>(std::min<uint64_t>(want * set.flash_buf, img->new_len)));
        rc = gather_pieces(img, set, lcs, que, pos, want, to.stored, e);
    } catch (const std::bad_alloc&) {
        DIFF_LOG_E("mem out new_tmp_b:%d\r\n", static_cast<int>(want * set.flash_buf));
        return kDiffFail;
    }
    if (rc != 0) return rc;
    if (g_diff_engine.log_switch > 1)
        DIFF_LOG_I("testdb:%p,%d,%p,%d,%d\r\n", static_cast<void*>(img->old_img), static_cast<int>(img->old_len),
                   static_cast<void*>(e->gathered.data()), static_cast<int>(que->pimgs.back().pimg_offset),
                   static_cast<int>(e->gathered.size()));

    uint64_t payload_len = 0;
    rc = make_payload(img, set, lcs, que, *e, to, &payload_len);
    if (rc != 0) return rc;
    while (diff_fits_ram(payload_len, set.ram_buf) != 0) {
        if (e->taken.size() == 1) {
            DIFF_LOG_E("e round size1:%d,%d,%d\r\n", static_cast<int>(e->taken.back() + 1 - pos),
                       static_cast<int>(e->gathered.size()), static_cast<int>(e->sizes.back()));
            DIFF_LINE_E("looks like ram_buf is small ,maybe add ram_buf\r");
            return kDiffFail;
        }
        // The last piece goes to the next entry.
        que->pimgs.pop_back();
        e->gathered.resize(e->gathered.size() - e->sizes.back());
        e->taken.pop_back();
        e->sizes.pop_back();
        rc = make_payload(img, set, lcs, que, *e, to, &payload_len);
        if (rc != 0) return rc;
    }
    const uint8_t kept = static_cast<uint8_t>(e->taken.size());
    to.slot->payload_len = payload_len;
    to.slot->kept = kept;
    to.slot->type = static_cast<uint8_t>(((set.mode & kModeComOnly) ? kPairCom : kPairDiff) |
                                         (kept > 1 ? kPairMany : kPairOne));
    *consumed = e->taken.back() + 1 - pos;
    return kDiffOk;
}

}  // namespace

int diff_build_entries(diff_images_t* img, diff_settings_t* set, lcs_t* lcs, que_t* que)
{
    entry_compressions compressions(que, kPayloadsWaiting, kCompressors);
    size_t pos = 0;
    while (pos < lcs->rec.size()) {
        if (lcs->rec[pos].offset >= img->new_len) {
            ++pos;
            continue;
        }
        // The entry is built while earlier ones are still being compressed, against
        // the room they leave at the least. Its piece count can depend on how small
        // they come out: those done are taken into the queue first, and if it still
        // does, the entry is built with the count they likely come to. That count is
        // checked once enough of them are in the queue, and the entry built again if
        // it was wrong. While lines are logged, and when the room is not settled, they
        // are all taken into the queue first.
        auto settled = [&](size_t images, size_t newest) {
            return diff_round_count(*que, *set, que->buf_len1, images) ==
                   diff_round_count(*que, *set, que->buf_len1 + compressions.pending_bound(newest), images);
        };
        int rc = kDiffOk;
        while (rc == kDiffOk && compressions.oldest_done() && !settled(que->pimgs.size(), 0))
            rc = compressions.take_oldest();
        if (rc != kDiffOk) return rc;
        const uint64_t most = que->buf_len1 + compressions.pending_bound();
        bool ahead = compressions.pending() && g_diff_engine.log_switch == 0 && most <= que->buf_len2();
        const bool guessed = !settled(que->pimgs.size(), 0);
        const uint64_t likely = guessed ? std::min(most, que->buf_len1 + compressions.pending_guess()) : most;
        entry_target_t to{nullptr, 0};
        entry_build_t e;
        size_t consumed = 0;
        bool started = false;
        for (;;) {
            if (!ahead) rc = compressions.drain();
            if (rc == kDiffOk) rc = compressions.next_slot(&to.slot);
            if (rc != kDiffOk) return rc;
            to.stored = ahead ? most : que->buf_len1;
            const size_t records = que->pimgs.size();
            const uint64_t want = diff_round_count(*que, *set, ahead ? likely : que->buf_len1);
            if (want == 0 && !ahead) {
                DIFF_LOG_E("e get diff piece round num,%d\r\n", static_cast<int>(pos));
                return kDiffFail;
            }
            if (want != 0) rc = diff_build_entry(img, *set, lcs, que, pos, want, to, &e, &consumed);
            if (rc == kDiffOk && want != 0 && ahead && guessed) {
                // Its compression starts before the check: the one that settles the
                // count can take longer than building and updating for an entry, and
                // a count guessed wrong costs only a compression thrown away.
                rc = compressions.start(to.slot, img->old_len);
                started = rc == kDiffOk;
                while (rc == kDiffOk && compressions.waiting() > 1 && !settled(records, 1))
                    rc = compressions.take_oldest();
                if (rc != kDiffOk) return rc;
                if (diff_round_count(*que, *set, que->buf_len1, records) != want) {
                    compressions.discard_newest();
                    started = false;
                    rc = kDiffFail;
                }
            }
            if ((rc == kDiffOk && want != 0) || !ahead) break;
            // Built against a room that was too small or a count that was wrong:
            // again once the earlier entries are in the queue.
            que->pimgs.resize(records);
            e = entry_build_t{};
            ahead = false;
        }
        if (rc != 0) {
            DIFF_LINE_E("e get diff piece round data\r");
            return rc >= kDiffErrHeader ? rc : kDiffFail;
        }
        // The pieces are settled: while the payload is compressed beside this thread,
        // the working copy takes them and its suffix order is brought up to date for
        // the next entry, with the other helpers. The update's memory grows with the
        // entry: a large one runs before, so that the two do not hold their memory at
        // once.
        const bool update = !(set->mode & kModeTest);
        const bool large_entry = static_cast<int64_t>(e.gathered.size()) * kOverlapShare > img->old_len;
        const uint8_t kept = to.slot->kept;
        const bool order_needed = pieces_left(*lcs, pos + consumed, img->new_len);
        if (update && large_entry) diff_repair_old(img, lcs, *que, kept, order_needed);
        if (!started) rc = compressions.start(to.slot, img->old_len);
        if (rc != kDiffOk) {
            DIFF_LINE_E("e get diff piece round data\r");
            return rc;
        }
        if (update && !large_entry) diff_repair_old(img, lcs, *que, kept, order_needed);
        // No entry is computed against the working copy any more: its order goes
        // before the patch is put together.
        if (!order_needed) lcs->index = suffix_index_t{};
        pos += consumed;
    }
    const int rc = compressions.drain();
    if (rc != kDiffOk) {
        DIFF_LINE_E("e get diff piece round data\r");
        return rc;
    }
    if (set->mode & kModeTest) {
        DIFF_LINE_I("********************not replace_mode*******************\r");
        return kDiffOk;
    }
    for (int64_t i = 0; i < img->new_len; ++i) {
        if (img->old_img[i] != img->new_img[i]) {
            DIFF_LOG_E("err not == in address:%d, newsize:%d\r\n", static_cast<int>(i), static_cast<int>(img->new_len));
            return kDiffFail;
        }
    }
    return kDiffOk;
}
