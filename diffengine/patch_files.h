// The two file roads that apply a patch, each with the buffers the device would have
// (patch_road.h): a patch file onto an old file, and the same as a check against an
// expected new file.
#pragma once

#include "app/status.h"
#include "diffengine/diff_common.h"

// Old file + patch file -> new file (written in full or not at all), with the
// settings the patch was made for; the patch side takes their double_control.
Status patch_file_fun(const char* old_path, const char* patch_path, const char* new_path,
                      const diff_param_t& param);
// Succeeds when the patch turns the old file into exactly the new file.
Status test_patch_file_fun(const char* new_path, const char* old_path, const char* patch_path,
                           const diff_param_t& param);

