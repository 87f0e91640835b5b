// Applying a patch the way the device does: the old image lies in a target area
// that is overwritten in place, entry by entry, each entry decoded and checked
// against its CRCs before its pieces are written; the patch lies in a buffer with
// a sector reserve behind it, and every working block comes from the RAM account.
#pragma once

#include <cstdint>

#include "diffengine/patch_format.h"

struct diff_images_t;
struct diff_settings_t;

// Where the rebuilt pieces go besides the target area.
struct create_ctx_t {
    uint64_t size;              // bytes the capture buffer holds
    uint64_t written;           // end of the new bytes written so far
    uint8_t* g_create_buf;      // size + 1 bytes
    const uint8_t* g_new_buf;   // expected new image, or null
    uint8_t* target;            // start of the target area
};

// Stores the patch side's settings (sector size, RAM limit, usable end of the patch
// buffer) and initialises the decompressor. 0 or -1.
int patch_init(create_ctx_t* cap, uint64_t ram_limit, uint16_t sector, uint16_t sector2, const uint8_t* patch_buf_end);
void patch_settings_reset();

// Checks the header and every entry of a patch before any byte is applied. 0 or -1,
// silently; *h receives the decoded header.
int patch_packet_check(const uint8_t* old, uint64_t old_len, const uint8_t* patch, uint64_t patch_len,
                       uint64_t room, diff_hdr_t* h);
// Rebuilds the new image in the target area. 0 or -1.
int patch_run(create_ctx_t* cap, uint8_t* target, uint64_t old_len, uint64_t room, const uint8_t* patch,
              uint64_t patch_len);
// New bytes produced from a difference record set against a reference image, or 0
// when the set is malformed.
int64_t patch_piece_apply(const uint8_t* ref, int64_t ref_len, const uint8_t* rec, int64_t rec_len, uint8_t* out,
                          int64_t out_len);

// Old file + patch file -> new file (written in full or not at all). 0 or -1.
int patch_file_fun(const char* old_path, const char* patch_path, const char* new_path, int ram_buf_kb,
                   int flash_sector, int flash_buf_kb);
// 0 when the patch turns the old file into exactly the new file, else -1.
int test_patch_file_fun(const char* new_path, const char* old_path, const char* patch_path, int ram_buf_kb,
                        int flash_sector, int flash_buf_kb);
// The generator's in-memory verification of the patch it just made. 0 or -1.
int patch_fun_ram(diff_images_t* img, diff_settings_t* set, int double_control);
