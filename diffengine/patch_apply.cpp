#include "diffengine/patch_apply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "diffengine/diff_generate.h"
#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"
#include "app/file_output.h"
#include "diffengine/lzo_codec.h"
#include "diffengine/ram_account.h"

namespace {

// Settings of the patch side, set by patch_init.
struct patch_side_t {
    uint16_t sector = 0;
    uint64_t ram_limit = 0;
    const uint8_t* usable_end = nullptr;  // end of the patch buffer less the sector reserve
};
patch_side_t g_patch_side;

// A patch's header and piece table, decoded and checked.
struct patch_view_t {
    diff_hdr_t h;
    std::vector<pair_t> pairs;
    std::vector<size_t> first_pimg;
    std::vector<pair_pimg_t> pimgs;
};

constexpr uint64_t kWorkRecordLen = 40;
static_assert(sizeof(decompress_buf_t) <= kWorkRecordLen, "the work record holds one decompression");

bool is_sector_size(uint64_t s)
{
    if (s < 128 || s % 128 != 0) return false;
    uint64_t k = s / 128;
    return (k & (k - 1)) == 0;
}

uint64_t piece_len(const diff_hdr_t& h, uint64_t offset)
{
    return std::min<uint64_t>(h.flash_buf, h.new_size - offset);
}

bool check_header(const uint8_t* patch, uint64_t patch_len, diff_hdr_t* h)
{
    if (patch_len < kDiffHdrLen) return false;
    diff_hdr_decode(patch, h);
    if (memcmp(h->magic, kDiffMagic, 8) != 0 || h->version != kDiffVersion) return false;
    if (h->dhlen > diff_max_dhlen() || h->piece_sum > diff_max_pieces() || h->piece_sum == 0) return false;
    if (h->dhlen > patch_len || h->pair_offset < kDiffHdrLen || h->pair_offset > h->dhlen) return false;
    if (h->old_size > kDiffMaxImage || h->new_size > kDiffMaxImage || h->new_size == 0) return false;
    // Pieces are whole sectors, which also keeps every piece offset sector-aligned.
    return is_sector_size(h->flash_sector) && h->flash_buf != 0 && h->flash_buf % h->flash_sector == 0;
}

// One entry's table records and payload, checked against the header, the patch and
// the pieces already claimed by earlier entries.
bool check_entry(const patch_view_t& v, size_t k, uint64_t patch_len, uint64_t earlier_payload,
                 std::vector<bool>* claimed)
{
    const diff_hdr_t& h = v.h;
    const pair_t& p = v.pairs[k];
    const uint8_t kind = p.type & 0xF0, count = p.type & 0x0F;
    if (kind != kPairDiff && kind != kPairCom) return false;
    if (count != (p.img_sum_sub > 1 ? kPairMany : kPairOne) || p.img_sum_sub == 0) return false;
    if (p.p_offset < h.dhlen || p.p_size == 0 || static_cast<uint64_t>(p.p_offset) + p.p_size > patch_len) return false;
    if (p.raw_size == 0 || diff_ram_need(p.raw_size) > h.ram_buf) return false;
    // The device stages an entry's pieces where the payloads of the entries before it were.
    const uint64_t span = static_cast<uint64_t>(p.img_sum_sub) * h.flash_buf;
    if (k == 0 && p.img_sum_sub != 1) return false;
    if (p.img_sum_sub > 1 && span + h.flash_buf + h.flash_sector > earlier_payload) return false;
    uint64_t total = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v.pimgs[v.first_pimg[k] + s];
        if (pi.pimg_offset >= h.new_size || pi.pimg_offset % h.flash_buf != 0) return false;
        if (pi.pimg_size != piece_len(h, pi.pimg_offset)) return false;
        size_t piece = pi.pimg_offset / h.flash_buf;
        if ((*claimed)[piece]) return false;
        (*claimed)[piece] = true;
        total += pi.pimg_size;
    }
    return kind == kPairDiff ? p.raw_size >= 24 : p.raw_size == total;
}

// Header and table: every entry is checked before any is applied, and together the
// entries must rebuild every piece of the new image exactly once.
bool parse_patch(const uint8_t* patch, uint64_t patch_len, patch_view_t* v)
{
    if (!check_header(patch, patch_len, &v->h)) return false;
    const diff_hdr_t& h = v->h;
    uint64_t pos = h.pair_offset;
    for (unsigned k = 0; k < h.piece_sum; ++k) {
        if (pos + kPairLen > h.dhlen) return false;
        pair_t p;
        pair_decode(patch + pos, &p);
        if (pos + kPairLen + kPairPimgLen * p.img_sum_sub > h.dhlen) return false;
        v->pairs.push_back(p);
        v->first_pimg.push_back(v->pimgs.size());
        for (unsigned s = 0; s < p.img_sum_sub; ++s) {
            pair_pimg_t pi;
            pair_pimg_decode(patch + pos + kPairLen + kPairPimgLen * s, &pi);
            v->pimgs.push_back(pi);
        }
        pos += kPairLen + kPairPimgLen * p.img_sum_sub;
    }
    if (pos != h.dhlen) return false;
    const uint64_t pieces = (static_cast<uint64_t>(h.new_size) + h.flash_buf - 1) / h.flash_buf;
    if (v->pimgs.size() != pieces) return false;
    std::vector<bool> claimed(pieces, false);
    uint64_t earlier = 0;
    for (size_t k = 0; k < v->pairs.size(); ++k) {
        if (!check_entry(*v, k, patch_len, earlier, &claimed)) return false;
        earlier += v->pairs[k].p_size;
    }
    return true;
}

// The patch side's budgets: room for the new image, sector, RAM and the patch
// buffer's reserve.
bool check_budgets(const patch_view_t& v, const uint8_t* patch, uint64_t patch_len, uint64_t room)
{
    const diff_hdr_t& h = v.h;
    if (h.new_size > room) return false;
    if (h.flash_sector != g_patch_side.sector || h.ram_buf > g_patch_side.ram_limit) return false;
    if (!g_patch_side.usable_end) return false;
    const uintptr_t sector = g_patch_side.sector;
    const uintptr_t data_end = (reinterpret_cast<uintptr_t>(patch) + patch_len + sector - 1) / sector * sector;
    const uintptr_t usable = reinterpret_cast<uintptr_t>(g_patch_side.usable_end);
    return data_end <= usable && usable - data_end >= h.flash_buf;
}

bool holds_new_image(const patch_view_t& v, const uint8_t* target)
{
    if (diff_crc16(0, target, v.h.new_size) != v.h.newimg_check) return false;
    for (const pair_pimg_t& pi : v.pimgs)
        if (diff_crc16(0, target + pi.pimg_offset, pi.pimg_size) != pi.img_check) return false;
    return true;
}

int capture_write(create_ctx_t* cap, uint64_t offset, const uint8_t* bytes, uint64_t len)
{
    if (offset > cap->size || len > cap->size - offset) return -1;
    memcpy(cap->target + offset, bytes, len);
    memcpy(cap->g_create_buf + offset, bytes, len);
    cap->written = std::max(cap->written, offset + len);
    return 0;
}

// The blocks of one entry, returned to the RAM account whatever happens.
struct entry_blocks_t {
    uint64_t* plan = nullptr;
    decompress_buf_t* work = nullptr;
    uint8_t* dec = nullptr;
    uint8_t* out = nullptr;
    ~entry_blocks_t()
    {
        diff_ram_free(out);
        diff_ram_free(dec);
        diff_ram_free(work);
        diff_ram_free(plan);
    }
};

int apply_entry(create_ctx_t* cap, const patch_view_t& v, size_t k, uint8_t* target, uint64_t old_len,
                const uint8_t* patch)
{
    const diff_hdr_t& h = v.h;
    const pair_t& p = v.pairs[k];
    entry_blocks_t b;
    // The plan: each piece's destination offset and length.
    b.plan = static_cast<uint64_t*>(diff_ram_malloc(24 + 32 * static_cast<uint64_t>(p.img_sum_sub)));
    if (!b.plan) return -1;
    uint64_t total = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v.pimgs[v.first_pimg[k] + s];
        b.plan[2 * s] = pi.pimg_offset;
        b.plan[2 * s + 1] = piece_len(h, pi.pimg_offset);
        total += b.plan[2 * s + 1];
    }
    void* work = diff_ram_malloc(kWorkRecordLen);
    if (!work) return -1;
    b.work = new (work) decompress_buf_t{};
    const uint64_t dec_room = get_decompress_buf_size(p.raw_size);
    b.dec = static_cast<uint8_t*>(diff_ram_malloc(dec_room));
    if (!b.dec) return -1;
    const bool is_diff = (p.type & 0xF0) == kPairDiff;
    if (is_diff) {
        b.out = static_cast<uint8_t*>(diff_ram_malloc(total));
        if (!b.out) return -1;
    }

    *b.work = decompress_buf_t{patch + p.p_offset, p.p_size, b.dec, p.raw_size, dec_room};
    if (decompress_fun_ram(b.work) != 0 || b.work->out_size != p.raw_size) return -1;
    const uint8_t* bytes = b.dec;
    if (is_diff) {
        int64_t made = patch_piece_apply(target, static_cast<int64_t>(old_len), b.dec, p.raw_size, b.out,
                                         static_cast<int64_t>(total));
        if (made != static_cast<int64_t>(total)) return -1;
        bytes = b.out;
    }
    uint64_t at = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        const pair_pimg_t& pi = v.pimgs[v.first_pimg[k] + s];
        if (diff_crc16(0, bytes + at, b.plan[2 * s + 1]) != pi.img_check) return -1;
        at += b.plan[2 * s + 1];
    }
    // Only a fully decoded and checked entry touches the target area.
    at = 0;
    for (size_t s = 0; s < p.img_sum_sub; ++s) {
        if (capture_write(cap, b.plan[2 * s], bytes + at, b.plan[2 * s + 1]) != 0) return -1;
        at += b.plan[2 * s + 1];
    }
    return 0;
}

}  // namespace

void patch_settings_reset()
{
    g_patch_side = patch_side_t{};
}

int patch_init(create_ctx_t* cap, uint64_t ram_limit, uint16_t sector, uint16_t sector2, const uint8_t* patch_buf_end)
{
    (void)sector2;
    if (!cap || !is_sector_size(sector)) return -1;
    g_patch_side.sector = sector;
    g_patch_side.ram_limit = ram_limit;
    g_patch_side.usable_end = patch_buf_end - (static_cast<uintptr_t>(sector) << g_diff_double_control);
    return decompress_fun_init();
}

int patch_packet_check(const uint8_t* old, uint64_t old_len, const uint8_t* patch, uint64_t patch_len, uint64_t room,
                       diff_hdr_t* h)
{
    (void)old;
    patch_view_t v;
    if (!parse_patch(patch, patch_len, &v)) return -1;
    *h = v.h;
    if (old_len != v.h.old_size) return -1;
    return check_budgets(v, patch, patch_len, room) ? 0 : -1;
}

int patch_run(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
              uint64_t patch_len)
{
    patch_view_t v;
    if (!parse_patch(patch, patch_len, &v) || !check_budgets(v, patch, patch_len, room)) return -1;
    const diff_hdr_t& h = v.h;
    if (old_len != h.old_size || diff_crc16(0, target, old_len) != h.oldimg_check) {
        // A target that already holds the new image (a patch applied twice) needs no work.
        if (holds_new_image(v, target)) return capture_write(cap, 0, target, h.new_size);
        return -1;
    }
    if (reinterpret_cast<uintptr_t>(target) % h.flash_sector != 0) return -1;
    for (size_t k = 0; k < v.pairs.size(); ++k)
        if (apply_entry(cap, v, k, target, old_len, patch) != 0) return -1;
    return holds_new_image(v, target) ? 0 : -1;
}

int64_t patch_piece_apply(const uint8_t* ref, int64_t ref_len, const uint8_t* rec, int64_t rec_len, uint8_t* out,
                          int64_t out_len)
{
    if (rec_len < 24) return 0;
    const int64_t ctrl_len = smag64_get(rec), diff_len = smag64_get(rec + 8), new_len = smag64_get(rec + 16);
    if (ctrl_len < 0 || diff_len < 0 || new_len < 0 || new_len > out_len) return 0;
    if (ctrl_len > rec_len - 24 || diff_len > rec_len - 24 - ctrl_len) return 0;
    const int64_t ctrl_end = 24 + ctrl_len, diff_end = ctrl_end + diff_len;
    int64_t cpos = 24, dpos = ctrl_end, epos = diff_end;
    int64_t newpos = 0, oldpos = 0;
    while (newpos < new_len) {
        if (cpos + 24 > ctrl_end) return 0;
        const int64_t x = smag64_get(rec + cpos), y = smag64_get(rec + cpos + 8), z = smag64_get(rec + cpos + 16);
        cpos += 24;
        if (x < 0 || y < 0 || x > new_len - newpos || y > new_len - newpos - x) return 0;
        if (x > diff_end - dpos || y > rec_len - epos) return 0;
        // Added bytes come from inside the reference only.
        if (x > 0 && (oldpos < 0 || oldpos > ref_len || x > ref_len - oldpos)) return 0;
        for (int64_t i = 0; i < x; ++i) out[newpos + i] = static_cast<uint8_t>(rec[dpos + i] + ref[oldpos + i]);
        memcpy(out + newpos + x, rec + epos, static_cast<size_t>(y));
        dpos += x;
        epos += y;
        if (z > kDiffMaxImage || z < -kDiffMaxImage) return 0;
        oldpos += x + z;
        newpos += x + y;
    }
    return new_len;
}

namespace {

// The patch and the buffer it lies in, with the room behind it that the device has.
struct patch_buf_t {
    uint8_t* buf = nullptr;
    uint64_t size = 0;
    uint64_t len = 0;
    ~patch_buf_t() { diff_aligned_free(buf); }
};

uint64_t patch_buf_size(uint64_t patch_len, uint64_t flash_buf, uint64_t sector, int double_control)
{
    const uint64_t reserve = sector << double_control;
    return (patch_len + flash_buf + reserve + sector - 1) / sector * sector;
}

struct file_closer_t {
    FILE* f;
    ~file_closer_t()
    {
        if (f) fclose(f);
    }
};

// Opens a file and measures it; false when it cannot be opened or measured.
bool open_measured(const char* path, file_closer_t* fc, uint64_t* len)
{
    fc->f = fopen(path, "rb");
    if (!fc->f || fseek(fc->f, 0, SEEK_END) != 0) return false;
    long end = ftell(fc->f);
    if (end < 0 || fseek(fc->f, 0, SEEK_SET) != 0) return false;
    *len = static_cast<uint64_t>(end);
    return true;
}

bool read_all(FILE* f, uint8_t* dst, uint64_t len)
{
    return fread(dst, 1, static_cast<size_t>(len), f) == len;
}

// Reads a patch file into a sector-aligned buffer sized for the larger of the
// caller's piece size and the patch's own. The header's new size goes to *new_size
// (0 when the file holds no usable header).
bool load_patch(const char* path, uint64_t flash_buf, uint16_t sector, patch_buf_t* pb, uint64_t* new_size)
{
    file_closer_t fc{nullptr};
    if (!open_measured(path, &fc, &pb->len) || pb->len > kDiffMaxImage + 1) {
        DIFF_LOG_E("init error patch1 %s\r\n", path);
        return false;
    }
    uint8_t head[kDiffHdrLen];
    *new_size = 0;
    if (pb->len >= kDiffHdrLen) {
        if (!read_all(fc.f, head, kDiffHdrLen) || fseek(fc.f, 0, SEEK_SET) != 0) {
            DIFF_LOG_E("init error patch1 %s\r\n", path);
            return false;
        }
        diff_hdr_t h;
        diff_hdr_decode(head, &h);
        if (h.flash_buf <= kDiffMaxImage) flash_buf = std::max<uint64_t>(flash_buf, h.flash_buf);
        if (h.new_size <= kDiffMaxImage) *new_size = h.new_size;
    }
    pb->size = patch_buf_size(pb->len, flash_buf, sector, g_diff_double_control);
    pb->buf = static_cast<uint8_t*>(diff_aligned_malloc(pb->size, sector));
    if (!pb->buf || !read_all(fc.f, pb->buf, pb->len)) {
        DIFF_LOG_E("init error patch2 %s\r\n", path);
        return false;
    }
    return true;
}

// Reads a file into a sector-aligned area of at least min_area + 1 bytes.
enum class load_rc { ok, cannot_open, cannot_read };

load_rc load_aligned(const char* path, uint16_t sector, uint64_t min_area, uint8_t** area_buf, uint64_t* len,
                     uint64_t* area)
{
    file_closer_t fc{nullptr};
    if (!open_measured(path, &fc, len) || *len > kDiffMaxImage) return load_rc::cannot_open;
    *area = std::max(*len, min_area) + 1;
    *area_buf = static_cast<uint8_t*>(diff_aligned_malloc(*area, sector));
    if (!*area_buf || !read_all(fc.f, *area_buf, *len)) return load_rc::cannot_read;
    return load_rc::ok;
}

bool load_old(const char* path, uint16_t sector, uint64_t min_area, uint8_t** target, uint64_t* old_len,
              uint64_t* area)
{
    load_rc rc = load_aligned(path, sector, min_area, target, old_len, area);
    if (rc == load_rc::cannot_open) DIFF_LOG_E("init error old1 %s\r\n", path);
    if (rc == load_rc::cannot_read) DIFF_LOG_E("init error old2 %s\r\n", path);
    return rc == load_rc::ok;
}

// Budgets that take part in divisions and alignments are refused up front.
bool patch_budgets_ok(int ram_buf_kb, int flash_sector, int flash_buf_kb)
{
    if (!is_sector_size(static_cast<uint64_t>(flash_sector > 0 ? flash_sector : 0)) || flash_sector > 0xFFFF) {
        printf("flash_sector:%d is not a sector size (128 x 2^n bytes)\n", flash_sector);
        return false;
    }
    if (ram_buf_kb < 0 || flash_buf_kb < 0) {
        printf("ram_buf and flash_buf must not be negative\n");
        return false;
    }
    return true;
}

void log_ram(bool ok)
{
    if (ok)
        DIFF_LOG_I("patch use max ram :%d,buf_ram_max:%d\r\n", static_cast<int>(g_ram_info.peak),
                   static_cast<int>(g_ram_info.buf_ram_max));
    else
        DIFF_LOG_E("patch use max ram :%d,buf_ram_max:%d\r\n", static_cast<int>(g_ram_info.peak),
                   static_cast<int>(g_ram_info.buf_ram_max));
}

// Runs a loaded patch over a target area and compares the result with an expected
// image when one is given.
int run_and_compare(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const patch_buf_t& pb,
                    uint64_t ram_limit, uint16_t sector, const uint8_t* expected, uint64_t expected_len)
{
    if (patch_init(cap, ram_limit, sector, sector, pb.buf + pb.size) != 0 ||
        patch_run(cap, target, old_len, room, pb.buf, pb.len) != 0) {
        log_ram(false);
        DIFF_LINE_E("patch error\n\r");
        return -1;
    }
    log_ram(true);
    if (!expected) return 0;
    for (uint64_t i = 0; i < expected_len; ++i) {
        if (cap->g_create_buf[i] != expected[i]) {
            DIFF_LOG_E("g_create_buf:i:%d,data:%d!= g_new_buf:%d\n\r\n", static_cast<int>(i), cap->g_create_buf[i],
                       expected[i]);
            DIFF_LINE_E("comparefile e \n\r");
            return -1;
        }
    }
    if (cap->written != expected_len) {
        DIFF_LINE_E("comparefile e \n\r");
        return -1;
    }
    return 0;
}

struct aligned_t {
    uint8_t* p = nullptr;
    ~aligned_t() { diff_aligned_free(p); }
};

}  // namespace

int patch_file_fun(const char* old_path, const char* patch_path, const char* new_path, int ram_buf_kb,
                   int flash_sector, int flash_buf_kb)
{
    if (!patch_budgets_ok(ram_buf_kb, flash_sector, flash_buf_kb)) return -1;
    const uint16_t sector = static_cast<uint16_t>(flash_sector);
    patch_buf_t pb;
    uint64_t new_size = 0;
    if (!load_patch(patch_path, static_cast<uint64_t>(flash_buf_kb) * 1024, sector, &pb, &new_size)) return -1;
    aligned_t target;
    uint64_t old_len = 0, area = 0;
    if (!load_old(old_path, sector, new_size, &target.p, &old_len, &area)) return -1;
    std::vector<uint8_t> capture;
    try {
        capture.assign(static_cast<size_t>(area), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    DIFF_LOG_I("start patch old:0x%x,patch:0x%x,buf_patchend_addr:0x%x\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf + pb.size)));
    const uint64_t ram_limit = static_cast<uint64_t>(ram_buf_kb) * 1024;
    diff_ram_init(ram_limit);
    create_ctx_t cap{area - 1, 0, capture.data(), nullptr, target.p};
    if (run_and_compare(&cap, target.p, old_len, area, pb, ram_limit, sector, nullptr, 0) != 0) return -1;
    int rc = write_file_atomic(new_path, capture.data(), static_cast<size_t>(cap.written));
    if (rc == kWriteCannotCreate) {
        DIFF_LOG_E("e fopen %s\n\r\n", new_path);
        return -1;
    }
    if (rc != 0) {
        DIFF_LOG_E("fwrite(%d)pathfile\r\n", static_cast<int>(cap.written));
        return -1;
    }
    return 0;
}

int test_patch_file_fun(const char* new_path, const char* old_path, const char* patch_path, int ram_buf_kb,
                        int flash_sector, int flash_buf_kb)
{
    if (!patch_budgets_ok(ram_buf_kb, flash_sector, flash_buf_kb)) return -1;
    const uint16_t sector = static_cast<uint16_t>(flash_sector);
    aligned_t expected;
    uint64_t new_len = 0, new_area = 0;
    if (load_aligned(new_path, sector, 0, &expected.p, &new_len, &new_area) != load_rc::ok) {
        DIFF_LOG_E("init error new %s\r\n", new_path);
        return -1;
    }
    patch_buf_t pb;
    uint64_t header_new = 0;
    if (!load_patch(patch_path, static_cast<uint64_t>(flash_buf_kb) * 1024, sector, &pb, &header_new)) return -1;
    aligned_t target;
    uint64_t old_len = 0, area = 0;
    if (!load_old(old_path, sector, new_len, &target.p, &old_len, &area)) return -1;
    DIFF_LOG_I("start patch old:0x%x,new:0x%x,patch:0x%x,buf_patchend_addr:0x%x\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(expected.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf + pb.size)));
    const uint64_t ram_limit = static_cast<uint64_t>(ram_buf_kb) * 1024;
    diff_ram_init(ram_limit);
    std::vector<uint8_t> capture;
    try {
        capture.assign(static_cast<size_t>(new_len) + 1, 0);
    } catch (const std::bad_alloc&) {
        DIFF_LINE_E(" mem out g_create_buf\n\r");
        return -1;
    }
    create_ctx_t cap{new_len, 0, capture.data(), expected.p, target.p};
    return run_and_compare(&cap, target.p, old_len, new_len + 1, pb, ram_limit, sector, expected.p, new_len);
}

int patch_fun_ram(diff_images_t* img, diff_settings_t* set, int double_control)
{
    const uint16_t sector = set->flash_sector;
    patch_buf_t pb;
    pb.len = static_cast<uint64_t>(img->patch_size);
    pb.size = patch_buf_size(pb.len, set->flash_buf, sector, double_control);
    pb.buf = static_cast<uint8_t*>(diff_aligned_malloc(pb.size, sector));
    if (!pb.buf) {
        DIFF_LOG_E("init mem error patch2 %d\r\n", static_cast<int>(pb.size));
        return -1;
    }
    memcpy(pb.buf, img->out, static_cast<size_t>(pb.len));
    const uint64_t area = static_cast<uint64_t>(std::max(img->old_len, img->new_len)) + 1;
    aligned_t target;
    target.p = static_cast<uint8_t*>(diff_aligned_malloc(area, sector));
    if (!target.p) {
        DIFF_LOG_E("init mem error oldsize %d\r\n", static_cast<int>(img->old_len));
        return -1;
    }
    memcpy(target.p, img->old_img, static_cast<size_t>(img->old_len));
    DIFF_LOG_I("start patch old:%x,new:%x,patch:%x,buf_patchend_addr:%d\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(img->new_img)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf)),
               static_cast<int>(reinterpret_cast<uintptr_t>(pb.buf + pb.size)));
    diff_ram_init(set->ram_buf);
    std::vector<uint8_t> capture;
    try {
        capture.assign(static_cast<size_t>(img->new_len) + 1, 0);
    } catch (const std::bad_alloc&) {
        DIFF_LINE_E("testveriy_init error\n\r");
        return -1;
    }
    const uint64_t new_len = static_cast<uint64_t>(img->new_len);
    create_ctx_t cap{new_len, 0, capture.data(), img->new_img, target.p};
    return run_and_compare(&cap, target.p, static_cast<uint64_t>(img->old_len), new_len + 1, pb, set->ram_buf, sector,
                           img->new_img, new_len);
}
