// The two file roads that apply a patch, each with the buffers the device would have
// (patch_road.h): a patch file onto an old file, and the same as a check against an
// expected new file.
#pragma once

#include "app/status.h"
#include "diffengine/diff_common.h"

// Old file + patch file -> new file (written in full or not at all), with the
// settings the patch was made for; the patch side takes their double_control.
Status patch_file(const char* old_path, const char* patch_path, const char* new_path, const diff_param_t& param);
// Succeeds when the patch turns the old file into exactly the new file.
Status test_patch_file(const char* new_path, const char* old_path, const char* patch_path, const diff_param_t& param);

// The same two with loose settings and the double_control the engine holds.
// kDiffOk or kDiffFail.
int patch_file_fun(const char* old_path, const char* patch_path, const char* new_path, int ram_buf_kb,
                   int flash_sector, int flash_buf_kb);
int test_patch_file_fun(const char* new_path, const char* old_path, const char* patch_path, int ram_buf_kb,
                        int flash_sector, int flash_buf_kb);
