// The patch side's RAM account: every working block of a patch run is taken from
// it, and it refuses blocks beyond the ram_buf budget the patch was made for, so a
// patch that applies here also fits the device.
#pragma once

#include <cstdint>

struct ram_slot_t {
    void* addr;
    uint64_t size;
};

struct ram_info_t {
    uint64_t buf_ram_max;  // the limit in bytes
    uint64_t used;
    uint64_t peak;
    uint64_t blocks;       // tracked blocks
    uint64_t p_max;        // slots: 20
    ram_slot_t slots[20];
};

extern ram_info_t g_ram_info;

// Resets the account to a limit; the handle gives the caller the limit and the peak.
ram_info_t* diff_ram_init(uint64_t limit);
// Null when the block would pass the limit or cannot be had.
void* diff_ram_malloc(uint64_t size);
void diff_ram_free(void* block);

// A block whose address is a multiple of `alignment` (a power of two); the start of
// the underlying allocation sits in the 8 bytes just below the returned address.
void* diff_aligned_malloc(uint64_t size, uint64_t alignment);
void diff_aligned_free(void* block);
