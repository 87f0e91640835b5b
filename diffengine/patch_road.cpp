/*
 * Lays a patch out the way the device holds it and runs the patch side over it, with patch_init
 * called first and then patch_run_status. It logs the peak of the RAM account and, when asked,
 * compares the capture buffer with an expected image. patch_fun_ram builds that layout from
 * in-memory images and hands it to run_and_compare. The destructors of patch_buf_t and aligned_t
 * free both buffers on every return path.
 */
#include "diffengine/patch_road.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"

namespace {

void log_ram(bool ok)
{
    const ram_info_t& ram = g_diff_engine.ram_info;
    if (ok)
        DIFF_LOG_I("patch use max ram :%d,buf_ram_max:%d\r\n", static_cast<int>(ram.peak),
                   static_cast<int>(ram.buf_ram_max));
    else
        DIFF_LOG_E("patch use max ram :%d,buf_ram_max:%d\r\n", static_cast<int>(ram.peak),
                   static_cast<int>(ram.buf_ram_max));
}

}  // namespace

uint64_t patch_buf_size(uint64_t patch_len, uint64_t flash_buf, uint64_t sector, int double_control)
{
    // The reserve doubles for each step of double_control; for example, a 4096-byte sector with
    // double_control 1 gives 8192 bytes.
    const uint64_t reserve = sector << double_control;
    // Rounds up to whole sectors. With patch_len 10000, flash_buf 4096, sector 4096 and
    // double_control 0, the sum is 18192 bytes, which becomes 20480.
    return (patch_len + flash_buf + reserve + sector - 1) / sector * sector;
}

Status run_and_compare(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const patch_buf_t& pb,
                       uint64_t ram_limit, uint16_t sector, const uint8_t* expected, uint64_t expected_len)
{
    Status st;
    // The usable end is passed as buf + size, so the piece room and the reserve behind the patch
    // are available to the patch side. The same sector is given for both sector arguments.
    if (patch_init(cap, ram_limit, sector, sector, pb.buf + pb.size) != kDiffOk)
        st = refusal(kDiffFail, "the decompressor could not be set up");
    else
        st = patch_run_status(cap, target, old_len, room, pb.buf, pb.len);
    // On failure the RAM peak is logged before returning, so the log shows how much of the budget
    // had been used.
    if (!st) {
        log_ram(false);
        DIFF_LINE_E("patch error\n\r");
        return st;
    }
    log_ram(true);
    if (!expected) return st;
    // Reports the first byte that differs. The callers' capture buffers hold expected_len + 1
    // bytes, so this loop reads only inside them.
    for (uint64_t i = 0; i < expected_len; ++i) {
        if (cap->g_create_buf[i] != expected[i]) {
            DIFF_LOG_E("g_create_buf:i:%d,data:%d!= g_new_buf:%d\n\r\n", static_cast<int>(i), cap->g_create_buf[i],
                       expected[i]);
            DIFF_LINE_E("comparefile e \n\r");
            return refusal(kDiffFail, "the patch does not make the new file: they differ at byte %llu",
                           static_cast<unsigned long long>(i));
        }
    }
    // Checked after the byte comparison, so an output that is too short or too long is still
    // refused when every compared byte matched.
    if (cap->written != expected_len) {
        DIFF_LINE_E("comparefile e \n\r");
        return refusal(kDiffFail, "the patch makes %llu bytes, the new file has %llu",
                       static_cast<unsigned long long>(cap->written),
                       static_cast<unsigned long long>(expected_len));
    }
    return st;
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
        return kDiffFail;
    }
    memcpy(pb.buf, img->out, static_cast<size_t>(pb.len));
    // One byte beyond the larger of the two images, so the target area can take either the old
    // image or the new one.
    const uint64_t area = static_cast<uint64_t>(std::max(img->old_len, img->new_len)) + 1;
    aligned_t target;
    target.p = static_cast<uint8_t*>(diff_aligned_malloc(area, sector));
    if (!target.p) {
        DIFF_LOG_E("init mem error oldsize %d\r\n", static_cast<int>(img->old_len));
        return kDiffFail;
    }
    memcpy(target.p, img->old_img, static_cast<size_t>(img->old_len));
    DIFF_LOG_I("start patch old:%x,new:%x,patch:%x,buf_patchend_addr:%d\n\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(target.p)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(img->new_img)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb.buf)),
               static_cast<int>(reinterpret_cast<uintptr_t>(pb.buf + pb.size)));
    // The RAM account is reset to the budget before the run; the same value is passed to
    // patch_init as its limit.
    diff_ram_init(set->ram_buf);
    std::vector<uint8_t> capture;
    try {
        // new_len + 1 bytes, matching the size + 1 that create_ctx_t expects of its capture
        // buffer.
        capture.assign(static_cast<size_t>(img->new_len) + 1, 0);
    } catch (const std::bad_alloc&) {
        DIFF_LINE_E("testveriy_init error\n\r");
        return kDiffFail;
    }
    const uint64_t new_len = static_cast<uint64_t>(img->new_len);
    create_ctx_t cap{new_len, 0, capture.data(), img->new_img, target.p};
    // Only the code is returned, and the failure reason is dropped.
    return run_and_compare(&cap, target.p, static_cast<uint64_t>(img->old_len), new_len + 1, pb, set->ram_buf, sector,
                           img->new_img, new_len)
        .code;
}
