// Applying a patch the way the device does: the old image lies in a target area
// that is overwritten in place, entry by entry, each entry decoded and checked
// against its CRCs before its pieces are written; the patch lies in a buffer with
// a sector reserve behind it, and every working block comes from the RAM account.
// The patch is outside input: every count, length and offset in it is read through
// a bounded cursor and checked before use.
#pragma once

#include <cstdint>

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

// Checks the header and every entry of a patch before any byte is applied. kDiffOk or
// kDiffFail, silently; *h receives the decoded header.
int patch_packet_check(const uint8_t* old, uint64_t old_len, const uint8_t* patch, uint64_t patch_len,
                       uint64_t room, diff_hdr_t* h);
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
