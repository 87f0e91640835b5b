// The patch side run over buffers laid out as the device has them (a sector-aligned
// target area, the patch in a buffer with its reserve behind it, the RAM account set
// to the budget), with an optional comparison against the expected new image; and
// the generator's in-memory verification of the patch it just made, which is one
// such run.
#pragma once

#include <cstdint>

#include "app/status.h"
#include "diffengine/diff_common.h"
#include "diffengine/patch_apply.h"
#include "diffengine/ram_account.h"

// The patch and the buffer it lies in, with the room behind it that the device has.
struct patch_buf_t {
    uint8_t* buf = nullptr;
    uint64_t size = 0;
    uint64_t len = 0;
    ~patch_buf_t() { diff_aligned_free(buf); }
};

struct aligned_t {
    uint8_t* p = nullptr;
    ~aligned_t() { diff_aligned_free(p); }
};

// Bytes of the buffer a patch of patch_len bytes lies in: room for a piece and the
// sector reserve behind it, whole sectors.
uint64_t patch_buf_size(uint64_t patch_len, uint64_t flash_buf, uint64_t sector, int double_control);

// Runs a loaded patch over a target area and compares the result with an expected
// image when one is given.
Status run_and_compare(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const patch_buf_t& pb,
                       uint64_t ram_limit, uint16_t sector, const uint8_t* expected, uint64_t expected_len);

// The generator's verification of the patch it just made (img->out, img->patch_size)
// against the working copy restored to the old image. kDiffOk or kDiffFail.
int patch_fun_ram(diff_images_t* img, diff_settings_t* set, int double_control);
