#include "diffengine/patch_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/byte_cursor.h"
#include "app/file_output.h"
#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"
#include "diffengine/patch_road.h"

namespace {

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

Status out_of_memory()
{
    return refusal(kDiffFail, "out of memory");
}

Status cannot_read(const char* what, const char* path)
{
    return refusal(kDiffFail, "cannot read %s %s (missing, unreadable or larger than %ld bytes)", what, path,
                   static_cast<long>(kDiffMaxImage));
}

// Reads a patch file into a sector-aligned buffer sized for the larger of the
// caller's piece size and the patch's own. The header's new size goes to *new_size
// (0 when the file holds no usable header).
Status load_patch(const char* path, uint64_t flash_buf, uint16_t sector, patch_buf_t* pb, uint64_t* new_size)
{
    file_closer_t fc{nullptr};
    if (!open_measured(path, &fc, &pb->len) || pb->len > kDiffMaxImage + 1) {
        DIFF_LOG_E("init error patch1 %s\r\n", path);
        return cannot_read("patch file", path);
    }
    uint8_t head[kDiffHdrLen];
    *new_size = 0;
    if (pb->len >= kDiffHdrLen) {
        if (!read_all(fc.f, head, kDiffHdrLen) || fseek(fc.f, 0, SEEK_SET) != 0) {
            DIFF_LOG_E("init error patch1 %s\r\n", path);
            return cannot_read("patch file", path);
        }
        ByteCursor in(head, kDiffHdrLen);
        diff_hdr_t h;
        diff_hdr_decode(in, &h);
        if (h.flash_buf <= kDiffMaxImage) flash_buf = std::max<uint64_t>(flash_buf, h.flash_buf);
        if (h.new_size <= kDiffMaxImage) *new_size = h.new_size;
    }
    pb->size = patch_buf_size(pb->len, flash_buf, sector, g_diff_engine.double_control);
    pb->buf = static_cast<uint8_t*>(diff_aligned_malloc(pb->size, sector));
    if (!pb->buf) {
        DIFF_LOG_E("init error patch2 %s\r\n", path);
        return out_of_memory();
    }
    if (!read_all(fc.f, pb->buf, pb->len)) {
        DIFF_LOG_E("init error patch2 %s\r\n", path);
        return cannot_read("patch file", path);
    }
    return Status::success();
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

Status load_old(const char* path, uint16_t sector, uint64_t min_area, uint8_t** target, uint64_t* old_len,
                uint64_t* area)
{
    load_rc rc = load_aligned(path, sector, min_area, target, old_len, area);
    if (rc == load_rc::cannot_open) DIFF_LOG_E("init error old1 %s\r\n", path);
    if (rc == load_rc::cannot_read) DIFF_LOG_E("init error old2 %s\r\n", path);
    return rc == load_rc::ok ? Status::success() : cannot_read("old file", path);
}

// A patch and the old image it is applied to, loaded as the device holds them.
struct road_t {
    patch_buf_t pb;
    aligned_t target;
    uint64_t header_new = 0;  // the header's new size, 0 without a usable header
    uint64_t old_len = 0;
    uint64_t area = 0;        // bytes of the target area
};

// The patch, then the old file into a target area with room for the new image: the
// expected new file's length when there is one, else the header's new size.
Status load_road(const char* patch_path, const char* old_path, const diff_param_t& param,
                 const uint64_t* expected_len, road_t* r)
{
    const uint16_t sector = static_cast<uint16_t>(param.flash_sector);
    Status st = load_patch(patch_path, static_cast<uint64_t>(param.flash_buf) * 1024, sector, &r->pb, &r->header_new);
    if (!st) return st;
    return load_old(old_path, sector, expected_len ? *expected_len : r->header_new, &r->target.p, &r->old_len,
                    &r->area);
}

// Budgets that take part in divisions and alignments are refused up front; a patch
// made with the raised limits is applied with them.
Status begin_file_road(const diff_param_t& param)
{
    if (!diff_is_sector_size(static_cast<uint64_t>(param.flash_sector > 0 ? param.flash_sector : 0)) ||
        param.flash_sector > 0xFFFF)
        return refusal(kDiffFail, "flash_sector:%d is not a sector size (128 x 2^n bytes)", param.flash_sector);
    if (param.ram_buf < 0 || param.flash_buf < 0)
        return refusal(kDiffFail, "ram_buf and flash_buf must not be negative");
    // flash_buf sizes the room behind the patch: a piece is never larger than the
    // largest image, so a larger value is a mistake, not a budget to allocate.
    if (static_cast<uint64_t>(param.flash_buf) * 1024 > kDiffMaxImage)
        return refusal(kDiffFail, "flash_buf:%d KB is larger than any image the engine takes (%ld bytes)",
                       param.flash_buf, static_cast<long>(kDiffMaxImage));
    diff_set_double_control(param.double_control);
    return Status::success();
}

// The settings of the loose-value roads: the double_control the engine holds.

}  // namespace

Status patch_file_fun(const char* old_path, const char* patch_path, const char* new_path, const diff_param_t& param)
{
    Status st = begin_file_road(param);
    if (!st) return st;
    const uint16_t sector = static_cast<uint16_t>(param.flash_sector);
    road_t r;
    st = load_road(patch_path, old_path, param, nullptr, &r);
    if (!st) return st;
    std::vector<uint8_t> capture;
    try {
        capture.assign(static_cast<size_t>(r.area), 0);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    DIFF_LOG_I("start patch old:0x%x,patch:0x%x,buf_patchend_addr:0x%x\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.pb.buf)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.pb.buf + r.pb.size)));
    const uint64_t ram_limit = static_cast<uint64_t>(param.ram_buf) * 1024;
    diff_ram_init(ram_limit);
    create_ctx_t cap{r.area - 1, 0, capture.data(), nullptr, r.target.p};
    st = run_and_compare(&cap, r.target.p, r.old_len, r.area, r.pb, ram_limit, sector, nullptr, 0);
    if (!st) return st;
    Status written = write_output_file(new_path, capture.data(), static_cast<size_t>(cap.written));
    if (written.code == kWriteCannotCreate) DIFF_LOG_E("e fopen %s\n\r\n", new_path);
    if (written.code == kWriteFailed) DIFF_LOG_E("fwrite(%d)pathfile\r\n", static_cast<int>(cap.written));
    if (!written) return refusal(kDiffFail, "cannot write %s: %s", new_path, written.reason.c_str());
    return st;
}

Status test_patch_file_fun(const char* new_path, const char* old_path, const char* patch_path, const diff_param_t& param)
{
    Status st = begin_file_road(param);
    if (!st) return st;
    const uint16_t sector = static_cast<uint16_t>(param.flash_sector);
    aligned_t expected;
    uint64_t new_len = 0, new_area = 0;
    if (load_aligned(new_path, sector, 0, &expected.p, &new_len, &new_area) != load_rc::ok) {
        DIFF_LOG_E("init error new %s\r\n", new_path);
        return cannot_read("new file", new_path);
    }
    road_t r;
    st = load_road(patch_path, old_path, param, &new_len, &r);
    if (!st) return st;
    DIFF_LOG_I("start patch old:0x%x,new:0x%x,patch:0x%x,buf_patchend_addr:0x%x\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(expected.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.pb.buf)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(r.pb.buf + r.pb.size)));
    const uint64_t ram_limit = static_cast<uint64_t>(param.ram_buf) * 1024;
    diff_ram_init(ram_limit);
    std::vector<uint8_t> capture;
    try {
        capture.assign(static_cast<size_t>(new_len) + 1, 0);
    } catch (const std::bad_alloc&) {
        DIFF_LINE_E(" mem out g_create_buf\n\r");
        return out_of_memory();
    }
    create_ctx_t cap{new_len, 0, capture.data(), expected.p, r.target.p};
    st = run_and_compare(&cap, r.target.p, r.old_len, new_len + 1, r.pb, ram_limit, sector, expected.p, new_len);
    if (!st && r.header_new != 0 && r.header_new != new_len)
        st.reason = refusal(kDiffFail, "the patch makes an image of %llu bytes, the new file has %llu",
                            static_cast<unsigned long long>(r.header_new),
                            static_cast<unsigned long long>(new_len))
                        .reason;
    return st;
}
