// What the parts of the differential engine share: its result codes, mode bits and
// limits, the generation's settings and image records, and the RAM rule that keeps
// every entry within the device's budget.
#pragma once

#include <cstdint>
#include <string>

#include "app/status.h"
#include "diffengine/diff_param.h"

// Engine results. Codes of 10 and more are passed up unchanged so that callers can
// tell the header limits and a patch that does not fit from other failures.
constexpr int kDiffOk = 0;
constexpr int kDiffFail = -1;
constexpr int kDiffErrHeader = 10;  // header limits exceeded
constexpr int kDiffErrNoFit = 11;   // the patch or a part of it does not fit
constexpr int kDiffErrPieces = 13;  // too many pieces (diff_create only)

// Mode bits, parsed from the diff_mode text as base-2 digits.
constexpr int32_t kModeSmart = 0x1;    // flash_buf chosen from the new image's size
constexpr int32_t kModeVerify = 0x2;   // apply the fresh patch in memory
constexpr int32_t kModeComOnly = 0x4;  // no match search, entries carry the new bytes
constexpr int32_t kModeTest = 0x8;     // entries against the unchanged old image; ends with kDiffFail

// Largest image the engine takes, in bytes.
constexpr int64_t kDiffMaxImage = 52428799;

struct diff_settings_t {
    int32_t mode;
    uint16_t flash_sector;
    uint64_t flash_buf;  // bytes
    uint64_t ram_buf;    // bytes
    uint64_t extra_len;  // extra header length, always 0
};

struct diff_images_t {
    const uint8_t* new_img;
    int64_t new_len;
    uint8_t* old_img;  // the working copy once the generation has made it
    int64_t old_len;
    uint8_t* out;
    uint64_t out_room;
    int64_t patch_size;
};

// Sector sizes are 128 x 2^n bytes.
bool diff_is_sector_size(uint64_t s);

// floor(len * 2.2) taken in double precision, as the device computes it.
uint64_t diff_ram_need(uint64_t len);
// -1 when floor(len * 2.2) exceeds ram, else 0.
int diff_fits_ram(uint64_t len, uint64_t ram);
// How many pieces fit the RAM budget at once: (ram - 1024) / floor(flash_buf * 2.2).
struct piece_ram_t {
    uint64_t quot;
    uint64_t rem;
};
piece_ram_t get_piece_max_ram_buf(uint64_t ram, uint64_t flash_buf);
