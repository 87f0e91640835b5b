/*
 * Checks and applies a differential patch to an image held in place. parse_patch reads the header
 * and piece table and checks every entry before any is applied. check_budgets then holds the patch
 * against the settings that patch_init stored in g_diff_engine.patch_side, so patch_init must run
 * first. patch_run_status then applies the entries in table order. For each entry, apply_entry
 * decompresses the payload, rebuilds its pieces from difference records where the entry has them,
 * checks each piece's CRC, and only then writes the pieces into both the target and the capture
 * buffer. A target that already holds the new image is accepted and copied as it is.
 */
#include "diffengine/patch_apply.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/byte_cursor.h"
#include "diffengine/engine_state.h"
#include "diffengine/lzo_codec.h"
#include "diffengine/ram_account.h"

namespace {

// Size of the RAM-account block that apply_entry builds its decompress_buf_t in by placement new;
// the static_assert keeps that object within the block.
constexpr uint64_t kWorkRecordLen = 40;
static_assert(sizeof(decompress_buf_t) <= kWorkRecordLen, "the work record holds one decompression");

Status damaged(const char* what)
{
    return refusal(kDiffFail, "the patch is damaged: %s", what);
}

// Every piece is flash_buf bytes except the last, which is what remains of the image: with
// new_size 10000 and flash_buf 4096, the piece at 8192 is 1808 bytes.
uint64_t piece_len(const diff_hdr_t& h, uint64_t offset)
{
    return std::min<uint64_t>(h.flash_buf, h.new_size - offset);
}

// The counts and table bounds are checked here, before parse_patch loops over piece_sum and reads
// the table up to dhlen.
Status check_header(ByteCursor patch, diff_hdr_t* h)
{
    if (!diff_hdr_decode(patch, h)) return damaged("it is shorter than its 38-byte header");
    if (memcmp(h->magic, kDiffMagic, 8) != 0 || h->version != kDiffVersion)
        return refusal(kDiffFail, "not a differential patch: no ZEVODIFF version 2 header");
    if (h->dhlen > diff_max_dhlen() || h->piece_sum > diff_max_pieces())
        return refusal(kDiffFail,
                       "the patch has %u entries in a %u-byte table, more than the %lld and %lld allowed "
                       "(was it made with double_control 1?)",
                       static_cast<unsigned>(h->piece_sum), static_cast<unsigned>(h->dhlen),
                       static_cast<long long>(diff_max_pieces()), static_cast<long long>(diff_max_dhlen()));
    if (h->piece_sum == 0) return damaged("it has no entries");
    // dhlen must lie inside the patch, and the table must start after the fixed header and no
    // later than dhlen.
    if (h->dhlen > patch.size() || h->pair_offset < kDiffHdrLen || h->pair_offset > h->dhlen)
        return damaged("its piece table lies outside the patch");
    if (h->old_size > kDiffMaxImage || h->new_size > kDiffMaxImage || h->new_size == 0)
        return damaged("its image sizes are out of range");
    // Pieces are whole sectors, which also keeps every piece offset sector-aligned.
    if (!diff_is_sector_size(h->flash_sector) || h->flash_buf == 0 || h->flash_buf % h->flash_sector != 0)
        return damaged("its flash_sector and flash_buf do not fit together");
    return Status::success();
}

// One entry's table records and payload, checked against the header, the patch and
// the pieces already claimed by earlier entries.
bool check_entry(patch_view_t* v, size_t k, ByteCursor patch, uint64_t earlier_payload, std::vector<bool>* claimed)
{
    const diff_hdr_t& h = v->h;
    const pair_t& p = v->pairs[k];
    // The high nibble gives the entry's kind and the low nibble a one-or-many flag, which must
    // agree with img_sum_sub.
    const uint8_t kind = p.type & 0xF0, count = p.type & 0x0F;
    if (kind != kPairDiff && kind != kPairCom) return false;
    if (count != (p.img_sum_sub > 1 ? kPairMany : kPairOne) || p.img_sum_sub == 0) return false;
    // Payloads lie after the table; seek and take fail the cursor when the payload would start or
    // run past the patch's end.
    if (p.p_offset < h.dhlen || p.p_size == 0 || !patch.seek(p.p_offset)) return false;
    v->payloads[k] = patch.take(p.p_size);
    if (!patch.ok()) return false;
    // The decompressed size must be nonzero and, as diff_ram_need counts it, fit the patch's
    // ram_buf.
    if (p.raw_size == 0 || diff_ram_need(p.raw_size) > h.ram_buf) return false;
    // The device stages an entry's pieces where the payloads of the entries before it were.
    const uint64_t span = static_cast<uint64_t>(p.img_sum_sub) * h.flash_buf;
    // The first entry has no earlier payload to stage in, so it may hold one piece only. A
    // many-piece entry needs its span plus one more flash_buf and one sector: 3 pieces of 4096
    // with sector 4096 need 20480 earlier payload bytes.
    if (k == 0 && p.img_sum_sub != 1) return false;
    if (p.img_sum_sub > 1 && span + h.flash_buf + h.flash_sector > earlier_payload) return false;
    uint64_t total = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v->pimgs[v->first_pimg[k] + s];
        // Offsets must fall inside the image on a piece boundary, and each piece must have exactly
        // the length piece_len gives it.
        if (pi.pimg_offset >= h.new_size || pi.pimg_offset % h.flash_buf != 0) return false;
        if (pi.pimg_size != piece_len(h, pi.pimg_offset)) return false;
        size_t piece = pi.pimg_offset / h.flash_buf;
        // A piece claimed twice is refused; with the count check in parse_patch, this makes every
        // piece rebuilt exactly once.
        if ((*claimed)[piece]) return false;
        (*claimed)[piece] = true;
        total += pi.pimg_size;
    }
    // A difference entry needs at least its record header. A compressed entry's decompressed bytes
    // are the pieces themselves, so its raw size must equal their total.
    return kind == kPairDiff ? p.raw_size >= kRecordHeadLen : p.raw_size == total;
}

// Header and table: every entry is checked before any is applied, and together the
// entries must rebuild every piece of the new image exactly once.
Status parse_patch(const uint8_t* patch_bytes, uint64_t patch_len, patch_view_t* v)
{
    const ByteCursor patch(patch_bytes, static_cast<size_t>(patch_len));
    Status st = check_header(patch, &v->h);
    if (!st) return st;
    const diff_hdr_t& h = v->h;
    // The table cursor stops at dhlen, so pair records are never read from the payload area.
    ByteCursor table(patch_bytes, h.dhlen);
    table.seek(h.pair_offset);
    for (unsigned k = 0; k < h.piece_sum; ++k) {
        pair_t p;
        if (!pair_decode(table, &p)) return damaged("its piece table is cut short");
        v->pairs.push_back(p);
        v->first_pimg.push_back(v->pimgs.size());
        for (unsigned s = 0; s < p.img_sum_sub; ++s) {
            pair_pimg_t pi;
            if (!pair_pimg_decode(table, &pi)) return damaged("its piece table is cut short");
            v->pimgs.push_back(pi);
        }
    }
    // Leftover bytes between the last record and dhlen count as damage.
    if (!table.at_end()) return damaged("its piece table is longer than its entries");
    // Rounds up: new_size 10000 with flash_buf 4096 gives 3 pieces.
    const uint64_t pieces = (static_cast<uint64_t>(h.new_size) + h.flash_buf - 1) / h.flash_buf;
    if (v->pimgs.size() != pieces) return damaged("its entries do not rebuild every piece of the new image");
    std::vector<bool> claimed(pieces, false);
    v->payloads.assign(v->pairs.size(), nullptr);
    uint64_t earlier = 0;
    for (size_t k = 0; k < v->pairs.size(); ++k) {
        if (!check_entry(v, k, patch, earlier, &claimed))
            return refusal(kDiffFail, "the patch is damaged: entry %zu does not fit its header and table", k);
        // earlier is the sum of the payload sizes of the entries before k, which check_entry
        // compares against a many-piece entry's staging need.
        earlier += v->pairs[k].p_size;
    }
    return Status::success();
}

// The patch side's budgets: room for the new image, sector, RAM and the patch
// buffer's reserve.
Status check_budgets(const patch_view_t& v, const uint8_t* patch, uint64_t patch_len, uint64_t room)
{
    const diff_hdr_t& h = v.h;
    // These values come from patch_init; usable_end is null until it has run.
    const patch_side_t& side = g_diff_engine.patch_side;
    if (h.new_size > room)
        return refusal(kDiffFail, "the new image of %u bytes does not fit its room of %llu bytes", h.new_size,
                       static_cast<unsigned long long>(room));
    if (h.flash_sector != side.sector)
        return refusal(kDiffFail, "the patch was made for flash_sector %u, the settings give %u",
                       static_cast<unsigned>(h.flash_sector), static_cast<unsigned>(side.sector));
    if (h.ram_buf > side.ram_limit)
        return refusal(kDiffFail, "the patch was made for ram_buf %u bytes, the settings give only %llu",
                       h.ram_buf, static_cast<unsigned long long>(side.ram_limit));
    if (!side.usable_end) return refusal(kDiffFail, "the patch side is not set up");
    const uintptr_t sector = side.sector;
    // Rounds the patch's end up to a sector: a 5000-byte patch at 0x10000 with sector 4096 ends at
    // 0x12000. At least flash_buf bytes must lie between there and usable_end.
    const uintptr_t data_end = (reinterpret_cast<uintptr_t>(patch) + patch_len + sector - 1) / sector * sector;
    const uintptr_t usable = reinterpret_cast<uintptr_t>(side.usable_end);
    if (data_end > usable || usable - data_end < h.flash_buf)
        return refusal(kDiffFail, "the patch buffer has no room for a piece of %u bytes behind the patch",
                       h.flash_buf);
    return Status::success();
}

// Both the whole-image CRC and every piece's CRC must match. The check reads new_size bytes from
// target.
bool holds_new_image(const patch_view_t& v, const uint8_t* target)
{
    if (diff_crc16(0, target, v.h.new_size) != v.h.newimg_check) return false;
    for (const pair_pimg_t& pi : v.pimgs)
        if (diff_crc16(0, target + pi.pimg_offset, pi.pimg_size) != pi.img_check) return false;
    return true;
}

// The bound is written as len > size - offset, so offset + len cannot wrap. The bytes go to both
// target and g_create_buf, and written keeps the highest end reached.
bool capture_write(create_ctx_t* cap, uint64_t offset, const uint8_t* bytes, uint64_t len)
{
    if (offset > cap->size || len > cap->size - offset) return false;
    memcpy(cap->target + offset, bytes, len);
    memcpy(cap->g_create_buf + offset, bytes, len);
    cap->written = std::max(cap->written, offset + len);
    return true;
}

// The blocks of one entry, returned to the RAM account whatever happens.
struct entry_blocks_t {
    uint64_t* plan = nullptr;
    decompress_buf_t* work = nullptr;
    uint8_t* dec = nullptr;
    uint8_t* out = nullptr;
    // Frees the blocks in the reverse of the order apply_entry takes them.
    ~entry_blocks_t()
    {
        diff_ram_free(out);
        diff_ram_free(dec);
        diff_ram_free(work);
        diff_ram_free(plan);
    }
};

Status entry_failed(size_t k, const char* what)
{
    return refusal(kDiffFail, "entry %zu of the patch: %s", k, what);
}

// Allocates the plan, the work record, the decompression room and, for difference entries, an
// output block. It then decodes the entry, checks every piece's CRC, and only after that writes
// the pieces out.
Status apply_entry(create_ctx_t* cap, const patch_view_t& v, size_t k, uint8_t* target, uint64_t old_len)
{
    const char* const kNoRam = "its working blocks do not fit ram_buf";
    const diff_hdr_t& h = v.h;
    const pair_t& p = v.pairs[k];
    entry_blocks_t b;
    // The plan: each piece's destination offset and length.
    b.plan = static_cast<uint64_t*>(diff_ram_malloc(24 + 32 * static_cast<uint64_t>(p.img_sum_sub)));
    if (!b.plan) return entry_failed(k, kNoRam);
    uint64_t total = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v.pimgs[v.first_pimg[k] + s];
        b.plan[2 * s] = pi.pimg_offset;
        b.plan[2 * s + 1] = piece_len(h, pi.pimg_offset);
        total += b.plan[2 * s + 1];
    }
    // The work record comes from the RAM account like the other blocks, so it counts against
    // ram_buf.
    void* work = diff_ram_malloc(kWorkRecordLen);
    if (!work) return entry_failed(k, kNoRam);
    b.work = new (work) decompress_buf_t{};
    // get_decompress_buf_size may give more room than raw_size; the decompressor is told both
    // sizes.
    const uint64_t dec_room = get_decompress_buf_size(p.raw_size);
    b.dec = static_cast<uint8_t*>(diff_ram_malloc(dec_room));
    if (!b.dec) return entry_failed(k, kNoRam);
    const bool is_diff = (p.type & 0xF0) == kPairDiff;
    // Only difference entries need a second block; a compressed entry's pieces are its
    // decompressed bytes.
    if (is_diff) {
        b.out = static_cast<uint8_t*>(diff_ram_malloc(total));
        if (!b.out) return entry_failed(k, kNoRam);
    }

    *b.work = decompress_buf_t{v.payloads[k], p.p_size, b.dec, p.raw_size, dec_room};
    // A payload that decompresses to any size other than raw_size is refused.
    if (decompress_fun_ram(b.work) != kDiffOk || b.work->out_size != p.raw_size)
        return entry_failed(k, "its payload does not decompress to its size");
    const uint8_t* bytes = b.dec;
    if (is_diff) {
        // The reference is the target with old_len bytes, which by now may hold pieces written by
        // earlier entries. The result must fill exactly the entry's total piece length.
        int64_t made = patch_piece_apply(target, static_cast<int64_t>(old_len), b.dec, p.raw_size, b.out,
                                         static_cast<int64_t>(total));
        if (made != static_cast<int64_t>(total)) return entry_failed(k, "its difference records are malformed");
        bytes = b.out;
    }
    uint64_t at = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v.pimgs[v.first_pimg[k] + s];
        // Every piece is checked before any is written, so an entry that fails leaves the target
        // as the earlier entries left it.
        if (diff_crc16(0, bytes + at, b.plan[2 * s + 1]) != pi.img_check)
            return entry_failed(k, "a rebuilt piece fails its CRC");
        at += b.plan[2 * s + 1];
    }
    // Only a fully decoded and checked entry touches the target area.
    at = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        if (!capture_write(cap, b.plan[2 * s], bytes + at, b.plan[2 * s + 1]))
            return entry_failed(k, "a piece lies outside the new image");
        at += b.plan[2 * s + 1];
    }
    return Status::success();
}

}  // namespace

// sector2 is unused. usable_end holds back sector << double_control bytes from the buffer's end,
// 8192 for sector 4096 and double_control 1. The return value is decompress_fun_init's.
int patch_init(create_ctx_t* cap, uint64_t ram_limit, uint16_t sector, uint16_t sector2, const uint8_t* patch_buf_end)
{
    (void)sector2;
    if (!cap || !diff_is_sector_size(sector)) return kDiffFail;
    patch_side_t& side = g_diff_engine.patch_side;
    side.sector = sector;
    side.ram_limit = ram_limit;
    side.usable_end = patch_buf_end - (static_cast<uintptr_t>(sector) << g_diff_engine.double_control);
    return decompress_fun_init();
}

// Parses the patch, checks the budgets, and then checks the old file's length, which check_budgets
// does not.
Status patch_packet_check(const uint8_t* old, uint64_t old_len, const uint8_t* patch, uint64_t patch_len,
                          uint64_t room, patch_view_t* v)
{
    Status st = parse_patch(patch, patch_len, v);
    if (st) st = check_budgets(*v, patch, patch_len, room);
    if (!st) return st;
    // A target that already holds the new image (a patch applied twice) may have its length.
    if (old_len != v->h.old_size && !holds_new_image(*v, old))
        return refusal(kDiffFail, "the old file has %llu bytes, the patch was made for one of %u",
                       static_cast<unsigned long long>(old_len), v->h.old_size);
    return Status::success();
}

// Any mismatch in the old image's length or CRC sends the call to the already-patched case.
// Otherwise the target must be sector-aligned and every entry is applied, and a last check of the
// whole image follows.
Status patch_run_status(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
                        uint64_t patch_len)
{
    patch_view_t v;
    Status st = patch_packet_check(target, old_len, patch, patch_len, room, &v);
    if (!st) return st;
    const diff_hdr_t& h = v.h;
    if (old_len != h.old_size || diff_crc16(0, target, old_len) != h.oldimg_check) {
        if (!holds_new_image(v, target))
            return refusal(kDiffFail, "the old file is not the image the patch was made for (its CRC differs)");
        // Already patched: the new image needs no work.
        if (capture_write(cap, 0, target, h.new_size)) return Status::success();
        return refusal(kDiffFail, "the new image does not fit its room");
    }
    if (reinterpret_cast<uintptr_t>(target) % h.flash_sector != 0)
        return refusal(kDiffFail, "the target area is not sector-aligned");
    for (size_t k = 0; k < v.pairs.size(); ++k) {
        st = apply_entry(cap, v, k, target, old_len);
        if (!st) return st;
    }
    // After the per-entry piece CRCs, the whole-image CRC is checked as well.
    if (!holds_new_image(v, target)) return refusal(kDiffFail, "the rebuilt image fails the patch's CRCs");
    return Status::success();
}

// Gives only the Status code; the refusal's message is dropped.
int patch_run(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
              uint64_t patch_len)
{
    return patch_run_status(cap, target, old_len, room, patch, patch_len).code;
}

// The record begins with three lengths, for the control, diff and extra streams and for the
// output; the extra stream is whatever follows the first two. Each control triple (x, y, z) writes
// x bytes as a diff byte plus the reference byte at oldpos, then copies y bytes from extra, then
// moves oldpos by x + z. Example: oldpos 10 and (3, 2, -1) fill out[0..4] and leave oldpos at 12
// and newpos at 5. The result is new_len, or 0 for any malformed record.
int64_t patch_piece_apply(const uint8_t* ref, int64_t ref_len, const uint8_t* rec, int64_t rec_len, uint8_t* out,
                          int64_t out_len)
{
    if (rec_len < 0) return 0;
    ByteCursor in(rec, static_cast<size_t>(rec_len));
    const int64_t ctrl_len = smag64_get(in), diff_len = smag64_get(in), new_len = smag64_get(in);
    if (!in.ok() || ctrl_len < 0 || diff_len < 0 || new_len < 0 || new_len > out_len) return 0;
    if (static_cast<uint64_t>(ctrl_len) > in.remaining()) return 0;
    ByteCursor ctrl = in.sub(static_cast<size_t>(ctrl_len));
    if (static_cast<uint64_t>(diff_len) > in.remaining()) return 0;
    ByteCursor diff = in.sub(static_cast<size_t>(diff_len));
    ByteCursor& extra = in;
    int64_t newpos = 0, oldpos = 0;
    while (newpos < new_len) {
        const int64_t x = smag64_get(ctrl), y = smag64_get(ctrl), z = smag64_get(ctrl);
        if (!ctrl.ok()) return 0;
        // x and y are bounded by what remains of new_len, and new_len is at most out_len, so no
        // write passes out_len.
        if (x < 0 || y < 0 || x > new_len - newpos || y > new_len - newpos - x) return 0;
        const uint8_t* add = diff.take(static_cast<size_t>(x));
        const uint8_t* copy = extra.take(static_cast<size_t>(y));
        if (!diff.ok() || !extra.ok()) return 0;
        // Added bytes come from inside the reference only.
        if (x > 0 && (oldpos < 0 || oldpos > ref_len || x > ref_len - oldpos)) return 0;
        for (int64_t i = 0; i < x; ++i) out[newpos + i] = static_cast<uint8_t>(add[i] + ref[oldpos + i]);
        memcpy(out + newpos + x, copy, static_cast<size_t>(y));
        // Bounding z keeps oldpos + x + z from overflowing.
        if (z > kDiffMaxImage || z < -kDiffMaxImage) return 0;
        oldpos += x + z;
        newpos += x + y;
    }
    // Bytes left over in any stream are not checked; filling new_len is enough.
    return new_len;
}
