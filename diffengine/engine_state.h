// Process-wide state of the differential engine. The tool is single-threaded and
// the engine is not reentrant: a patch made or applied later in the same process
// sees what the last diff context left here.
#pragma once

#include <cstdint>

// Copied from g_log_level by diff_create; gates every tagged engine line.
extern int g_diff_log_switch;
// 1 raises the header limits and doubles the patch side's sector reserve.
extern int g_diff_double_control;

// false sorts the whole working copy again after every entry instead of moving only
// the suffixes whose order the entry can have changed; the patch is the same.
extern bool g_diff_incremental_order;

// Back to the state of a fresh process: log switch 0, double_control 0, incremental order on, and the
// patch side's RAM account and settings cleared.
void diff_engine_reset();

// Only the value 1 enables double_control.
void diff_set_double_control(int value);

// Limits that double_control raises.
int64_t diff_max_pieces();   // entries and sub-images of one patch: 50 or 127
int64_t diff_max_dhlen();    // header plus piece table: 1238 or 3086
