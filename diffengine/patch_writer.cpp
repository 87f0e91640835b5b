/*
 * Writes a finished patch into the image record's output buffer. diff_packet_build checksums both
 * images and sizes a queue by the new image's piece count. It has diff_build_entries fill that
 * queue with entries and compressed payloads. It then derives the header length, fills and checks
 * the header, and encodes it at the start of the output. write_table_and_payloads encodes the
 * entry table right after the header and extra header, then appends the payloads from the header
 * length on, last entry first.
 */
#include "diffengine/patch_writer.h"

#include <cstring>
#include <new>
#include <vector>

#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"

// The queue contributes one pair record per entry and one sub-image record per sub-image. For
// example, two entries with 1 and 3 sub-images give hdr_len + extra_len + 2*kPairLen +
// 4*kPairPimgLen. The function always returns kDiffOk.
int diff_get_head_len(const que_t& que, uint64_t* dhlen, uint64_t extra_len, uint64_t hdr_len)
{
    uint64_t subs = 0;
    for (const pair_t& p : que.pairs) subs += p.img_sum_sub;
    *dhlen = hdr_len + extra_len + kPairLen * que.pairs.size() + kPairPimgLen * subs;
    return kDiffOk;
}

int diff_packet_check(const diff_hdr_t& h)
{
    DIFF_LINE_I("come to diff_packet_check...");
    if (memcmp(h.magic, kDiffMagic, 8) != 0) {
        DIFF_LINE_E("e header");
        return kDiffFail;
    }
    if (h.version != kDiffVersion) {
        DIFF_LINE_E("e dver");
        return kDiffFail;
    }
    // Limit breaches return kDiffErrHeader rather than kDiffFail, so diff_packet_build passes them
    // up unchanged.
    if (h.dhlen > diff_max_dhlen()) {
        DIFF_LOG_E("e dhlen:%d,%ld", static_cast<int>(h.dhlen), static_cast<long>(diff_max_dhlen()));
        DIFF_LINE_I("mybe need to add ram_buf or flash_buf");
        return kDiffErrHeader;
    }
    if (h.piece_sum > diff_max_pieces()) {
        DIFF_LOG_E("e piece_sum:%d,%ld", static_cast<int>(h.piece_sum), static_cast<long>(diff_max_pieces()));
        DIFF_LINE_I("mybe need to add ram_buf or flash_buf");
        return kDiffErrHeader;
    }
    return kDiffOk;
}

namespace {

// Table and payloads, the queue's last entry first: payloads are stored in reverse
// entry order so that the first entry's payload ends the patch.
int write_table_and_payloads(const que_t& que, uint64_t dhlen, uint64_t table_start, uint8_t* out,
                             uint64_t room, uint64_t* end)
{
    size_t n = que.pairs.size();
    std::vector<uint64_t> table_pos(n);
    std::vector<size_t> first_pimg(n);
    uint64_t pos = table_start;
    size_t pimg = 0;
    // Each entry's record follows the previous entry's record and its sub-image records, and
    // first_pimg indexes the entry's sub-images in que.pimgs. For example, entries with 2 and 1
    // sub-images sit at table_start and table_start + kPairLen + 2*kPairPimgLen, with first_pimg 0
    // and 2.
    for (size_t i = 0; i < n; ++i) {
        table_pos[i] = pos;
        first_pimg[i] = pimg;
        pos += kPairLen + kPairPimgLen * que.pairs[i].img_sum_sub;
        pimg += que.pairs[i].img_sum_sub;
    }
    uint64_t write_pos = dhlen;
    for (size_t k = n; k-- > 0;) {
        // The pair is copied, so rewriting p_offset to the output position leaves the queue's
        // source offset into que.buf untouched.
        pair_t pair = que.pairs[k];
        if (write_pos + pair.p_size > room) {
            DIFF_LOG_E("err out_buf_len:%d ,piece_img_end_offset:%d ,out_buf_len is too small",
                       static_cast<int>(room), static_cast<int>(write_pos + pair.p_size));
            return kDiffFail;
        }
        uint64_t src = pair.p_offset;
        pair.p_offset = static_cast<uint32_t>(write_pos);
        uint8_t* tp = out + table_pos[k];
        pair_encode(pair, tp);
        for (size_t s = 0; s < pair.img_sum_sub; ++s)
            pair_pimg_encode(que.pimgs[first_pimg[k] + s], tp + kPairLen + kPairPimgLen * s);
        memcpy(out + write_pos, que.buf.get() + src, pair.p_size);
        write_pos += pair.p_size;
    }
    *end = write_pos;
    return kDiffOk;
}

}  // namespace

int diff_packet_build(diff_images_t* img, diff_settings_t* set, lcs_t* lcs)
{
    uint16_t new_check = diff_crc16(0, img->new_img, static_cast<uint64_t>(img->new_len));
    uint16_t old_check = diff_crc16(0, img->old_img, static_cast<uint64_t>(img->old_len));
    if (set->mode & kModeTest) DIFF_LINE_I("normal test mode");
    DIFF_LOG_I("oldimg_check:%x,newimg_check:%x", old_check, new_check);

    que_t que;
    // Ceiling division: new_len 10000 with flash_buf 4096 gives 3 pieces, which is the capacity
    // for entries and sub-images alike.
    uint64_t pieces = (static_cast<uint64_t>(img->new_len) + set->flash_buf - 1) / set->flash_buf;
    try {
        que.capacity = pieces;
        que.pairs.reserve(pieces);
        que.pimgs.reserve(pieces);
        que.buf_size = static_cast<uint64_t>(img->new_len > img->old_len ? img->new_len : img->old_len);
        que.buf.reset(new uint8_t[que.buf_size + 1]);
    } catch (const std::bad_alloc&) {
        DIFF_LINE_E("mem out que_t");
        return kDiffFail;
    }

    int rc = diff_build_entries(img, set, lcs, &que);
    // Codes from kDiffErrHeader up pass through unchanged; any other failure becomes kDiffFail.
    if (rc >= kDiffErrHeader) return rc;
    if (rc != 0) {
        DIFF_LINE_E("err get piece img que_t");
        return kDiffFail;
    }

    uint64_t dhlen = 0;
    diff_get_head_len(que, &dhlen, set->extra_len, kDiffHdrLen);
    diff_hdr_t h;
    memcpy(h.magic, kDiffMagic, 8);
    h.version = kDiffVersion;
    h.dhlen = static_cast<uint16_t>(dhlen);
    h.piece_sum = static_cast<uint8_t>(que.pairs.size());
    h.old_size = static_cast<uint32_t>(img->old_len);
    h.oldimg_check = old_check;
    h.new_size = static_cast<uint32_t>(img->new_len);
    h.newimg_check = new_check;
    h.flash_sector = set->flash_sector;
    h.flash_buf = static_cast<uint32_t>(set->flash_buf);
    h.ram_buf = static_cast<uint32_t>(set->ram_buf);
    // The table starts right after the header and extra header, matching the layout that
    // diff_get_head_len counted.
    h.pair_offset = static_cast<uint32_t>(kDiffHdrLen + set->extra_len);

    rc = diff_packet_check(h);
    if (rc >= kDiffErrHeader) return rc;
    if (rc != 0) {
        DIFF_LINE_E("e diff_hdr check, need to modify ram_buf or flash_buf");
        return kDiffFail;
    }
    // The header and table must fit before either is encoded; room for each payload is checked
    // later, entry by entry.
    if (img->out_room < dhlen) {
        DIFF_LINE_E("err combination");
        return kDiffFail;
    }
    diff_hdr_encode(h, img->out);

    uint64_t end = 0;
    if (write_table_and_payloads(que, dhlen, h.pair_offset, img->out, img->out_room, &end) != 0) {
        DIFF_LINE_E("err combination");
        return kDiffFail;
    }
    // This is the end of the last payload written, which is the patch length.
    img->patch_size = static_cast<int64_t>(end);
    return kDiffOk;
}
