// Process-wide state of the differential engine, held in one record with one reset.
// The engine makes or applies one patch at a time and is not reentrant: a patch made
// or applied later in the same process sees what the last diff context left here.
// Its worker threads (parallel.h) only read the settings here; what changes during a
// run (the patch side's RAM account) is touched by the calling thread alone.
#pragma once

#include <cstdint>

struct ram_slot_t {
    void* addr;
    uint64_t size;
};

// The patch side's RAM account (ram_account.h works on it).
struct ram_info_t {
    uint64_t buf_ram_max = 0;  // the limit in bytes
    uint64_t used = 0;
    uint64_t peak = 0;
    uint64_t blocks = 0;       // tracked blocks
    uint64_t p_max = 20;       // slots
    ram_slot_t slots[20] = {};
};

// Settings of the patch side, set by patch_init.
struct patch_side_t {
    uint16_t sector = 0;
    uint64_t ram_limit = 0;
    const uint8_t* usable_end = nullptr;  // end of the patch buffer less the sector reserve
};

struct diff_engine_t {
    // Copied from g_log_level by diff_create; gates every tagged engine line.
    int log_switch = 0;
    // 1 raises the header limits and doubles the patch side's sector reserve.
    int double_control = 0;
    // false sorts the whole working copy again after every entry instead of moving
    // only the suffixes whose order the entry can have changed; the patch is the same.
    bool incremental_order = true;
    ram_info_t ram_info;
    patch_side_t patch_side;
};

extern diff_engine_t g_diff_engine;

// Back to the state of a fresh process.
void diff_engine_reset();

// Only the value 1 enables double_control.
void diff_set_double_control(int value);

// Limits that double_control raises.
int64_t diff_max_pieces();  // entries and sub-images of one patch: 50 or 127
int64_t diff_max_dhlen();   // header plus piece table: 1238 or 3086
