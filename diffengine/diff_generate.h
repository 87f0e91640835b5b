// Entry of the engine for making a patch: a context created with the device's
// budgets, run once, then freed. The run checks and adjusts the budgets, plans and
// encodes the entries, writes the patch and, in verify mode, applies it in memory.
#pragma once

#include <cstdint>

// Mode bits, parsed from the diff_mode text as base-2 digits.
constexpr int32_t kModeSmart = 0x1;     // flash_buf chosen from the new image's size
constexpr int32_t kModeVerify = 0x2;    // apply the fresh patch in memory
constexpr int32_t kModeComOnly = 0x4;   // no match search, entries carry the new bytes
constexpr int32_t kModeTest = 0x8;      // entries against the unchanged old image; ends with -1

// Engine results besides 0 and -1.
constexpr int kDiffErrHeader = 10;      // header limits exceeded
constexpr int kDiffErrNoFit = 11;       // the patch or a part of it does not fit
constexpr int kDiffErrPieces = 13;      // too many pieces (diff_create only)

// Largest image the engine takes, in bytes.
constexpr int64_t kDiffMaxImage = 52428799;

struct diff_settings_t {
    int32_t mode;
    uint16_t flash_sector;
    uint64_t flash_buf;     // bytes
    uint64_t ram_buf;       // bytes
    uint64_t extra_len;     // extra header length, always 0
};

struct diff_images_t {
    const uint8_t* new_img;
    int64_t new_len;
    uint8_t* old_img;       // the working copy once the generation has made it
    int64_t old_len;
    uint8_t* out;
    uint64_t out_room;
    int64_t patch_size;
};

struct diff_ctx_t;

// Prints the parameter line, copies g_log_level to the log switch and sets the
// double_control flag. Null with *err 13 for too many pieces, -1 otherwise.
diff_ctx_t* diff_create(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len,
                        uint8_t* out, int ram_buf_kb, int flash_buf_kb, int flash_sector,
                        const char* diff_mode, int double_control, int* err);
// 0 with the patch in the output buffer; -1, 10, 11 or another negative value.
int diff_run(diff_ctx_t* ctx, int* patch_size);
void diff_free(diff_ctx_t* ctx);

int32_t diff_parse_mode(const char* text);

// How many pieces fit the RAM budget at once: (ram - 1024) / floor(flash_buf * 2.2).
struct piece_ram_t {
    uint64_t quot;
    uint64_t rem;
};
piece_ram_t get_piece_max_ram_buf(uint64_t ram, uint64_t flash_buf);
// -1 when floor(len * 2.2) exceeds ram, else 0.
int diff_fits_ram(uint64_t len, uint64_t ram);
// floor(len * 2.2) taken in double precision, as the device computes it.
uint64_t diff_ram_need(uint64_t len);

int diff_config_prepare(diff_settings_t* set, int64_t new_len, int64_t old_len);
int diff_config_check(const diff_settings_t* set, int64_t new_len, int64_t old_len);
