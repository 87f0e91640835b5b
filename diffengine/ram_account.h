// The patch side's RAM account: every working block of a patch run is taken from
// it, and it refuses blocks beyond the ram_buf budget the patch was made for, so a
// patch that applies here also fits the device. The account itself is part of the
// engine's state (g_diff_engine.ram_info).
#pragma once

#include <cstdint>

#include "diffengine/engine_state.h"

// Resets the account to a limit; the handle gives the caller the limit and the peak.
ram_info_t* diff_ram_init(uint64_t limit);
// Null when the block would pass the limit or cannot be had.
void* diff_ram_malloc(uint64_t size);
void diff_ram_free(void* block);

// A block whose address is a multiple of `alignment` (a power of two); the start of
// the underlying allocation sits in the 8 bytes just below the returned address.
void* diff_aligned_malloc(uint64_t size, uint64_t alignment);
void diff_aligned_free(void* block);
