// Entry of the engine for making a patch: a context created with the device's
// budgets, run once, then freed. The run checks and adjusts the budgets, plans and
// encodes the entries, writes the patch and, in verify mode, applies it in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/status.h"
#include "diffengine/diff_common.h"

struct diff_ctx_t;

// A patch of two images in `out`, which holds at least the larger of the two
// lengths: create, run and free in one call. Success with *patch_size, or the
// engine's result (kDiffFail, kDiffErrHeader, kDiffErrNoFit, kDiffErrPieces) with a
// one-line reason the user can act on.
Status diff_make_patch(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                       const diff_param_t& param, int* patch_size);

// Prints the parameter line, copies g_log_level to the log switch and sets the
// double_control flag. Null with *err kDiffErrPieces for too many pieces, kDiffFail
// otherwise.
diff_ctx_t* diff_create(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                        int ram_buf_kb, int flash_buf_kb, int flash_sector, const char* diff_mode, int double_control,
                        int* err);
// kDiffOk with the patch in the output buffer; kDiffFail, kDiffErrHeader,
// kDiffErrNoFit or another negative value.
int diff_run(diff_ctx_t* ctx, int* patch_size);
void diff_free(diff_ctx_t* ctx);

int32_t diff_parse_mode(const char* text);
// The mode texts the engine takes: one to kDiffModeDigits characters, each '0' or '1'
// (one per mode bit), so that no character and no bit beyond the modes is read.
constexpr size_t kDiffModeDigits = 4;
bool diff_mode_is_valid(const std::string& text);

// Budget adjustment and checks of a generation; kDiffOk or kDiffFail after the
// engine's tagged line.
int diff_config_prepare(diff_settings_t* set, int64_t new_len, int64_t old_len);
int diff_config_check(const diff_settings_t* set, int64_t new_len, int64_t old_len);
