// Shared helpers of the engine's tests: image pairs, a one-call patch maker and
// applier, and the fixture that starts every engine test from a fresh state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "app/console.h"
#include "diffengine/diff_param.h"
#include "diffengine/engine_state.h"
#include "unit/support/bytes.h"
#include "unit/support/scratch.h"

using bytes_t = Bytes;

// The engine's state of a fresh process, quiet (log level 0).
class DiffEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diff_engine_reset();
        g_log_level = 0;
    }
};

// A device with 4096-byte sectors; the other settings are the configuration's defaults.
diff_param_t device_param();

// Code-like bytes: short repeated words, a few tables and zero padding, the shape
// of a firmware image.
bytes_t firmware_like(size_t len, uint32_t seed);

// A patch of the two images; *rc gets the engine's result code.
bytes_t make_patch(const bytes_t& old_img, const bytes_t& new_img, const diff_param_t& p, int* rc);

// Applies a patch in memory with the patch side's own runner; kDiffFail on failure.
int apply_patch(const bytes_t& old_img, const bytes_t& patch, const diff_param_t& p, bytes_t* out);
