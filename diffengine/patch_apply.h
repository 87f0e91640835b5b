// Applying a patch the way the device does: the old image lies in a target area
// that is overwritten in place, entry by entry, each entry decoded and checked
// against its CRCs before its pieces are written; the patch lies in a buffer with
// a sector reserve behind it, and every working block comes from the RAM account.
// The patch is outside input: every count, length and offset in it is read through
// a bounded cursor and checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/status.h"
#include "diffengine/diff_common.h"
#include "diffengine/patch_format.h"

// Where the rebuilt pieces go besides the target area.
struct create_ctx_t {
    uint64_t size;              // bytes the capture buffer holds
    uint64_t written;           // end of the new bytes written so far
    uint8_t* g_create_buf;      // size + 1 bytes
    const uint8_t* g_new_buf;   // expected new image, or null
    uint8_t* target;            // start of the target area
};

// Stores the patch side's settings (sector size, RAM limit, usable end of the patch
// buffer) and initialises the decompressor. kDiffOk or kDiffFail.
int patch_init(create_ctx_t* cap, uint64_t ram_limit, uint16_t sector, uint16_t sector2, const uint8_t* patch_buf_end);

// A patch's header and piece table, decoded and checked.
struct patch_view_t {
    diff_hdr_t h;
    std::vector<pair_t> pairs;
    std::vector<size_t> first_pimg;        // each entry's first record in pimgs
    std::vector<pair_pimg_t> pimgs;
    std::vector<const uint8_t*> payloads;  // each entry's stored payload, inside the patch
};

// Everything patch_run checks before it applies a byte: the header and every entry,
// the patch side's budgets (room for the new image, sector, RAM, the reserve behind
// the patch), and that the old image in `old` (a target area of `room` bytes) has the
// length the patch was made for, unless the area already holds the new image. *v
// receives the decoded patch; the reason names the first fault.
Status patch_packet_check(const uint8_t* old, uint64_t old_len, const uint8_t* patch, uint64_t patch_len,
                          uint64_t room, patch_view_t* v);
// Rebuilds the new image in the target area. kDiffOk or kDiffFail.
int patch_run(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
              uint64_t patch_len);
// The same, with a one-line reason on failure.
Status patch_run_status(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
                        uint64_t patch_len);
// New bytes produced from a difference record set against a reference image, or 0
// when the set is malformed.
int64_t patch_piece_apply(const uint8_t* ref, int64_t ref_len, const uint8_t* rec, int64_t rec_len, uint8_t* out,
                          int64_t out_len);
