// Shared helpers of the engine's tests: image pairs and a one-call patch maker.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "unit/support/bytes.h"
#include "unit/support/scratch.h"

using bytes_t = Bytes;

struct diff_params_t {
    int ram_kb = 50;
    int flash_kb = 4;
    int sector = 4096;
    std::string mode = "010";
    int double_control = 0;
};

// Code-like bytes: short repeated words, a few tables and zero padding, the shape
// of a firmware image.
bytes_t firmware_like(size_t len, uint32_t seed);

// Runs diff_create/diff_run/diff_free; *rc gets diff_run's result (or the create error).
bytes_t make_patch(const bytes_t& old_img, const bytes_t& new_img, const diff_params_t& p, int* rc);

// Applies a patch in memory with the patch side's own runner; -1 on failure.
int apply_patch(const bytes_t& old_img, const bytes_t& patch, const diff_params_t& p, bytes_t* out);
