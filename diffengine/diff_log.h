// Tagged lines of the differential engine. They print only while the engine's
// log switch is set; the switch follows g_log_level when a diff context is made.
#pragma once

#include <cstdio>

#include "diffengine/engine_state.h"

// Formatted lines print exactly as their format reads.
#define DIFF_LOG_I(fmt, ...) \
    do { if (g_diff_engine.log_switch) printf("\033[40;33mZVDIFFV2 I \033[0m" fmt, ##__VA_ARGS__); } while (0)
#define DIFF_LOG_E(fmt, ...) \
    do { if (g_diff_engine.log_switch) printf("\033[40;31mZVDIFFV2 E \033[0m" fmt, ##__VA_ARGS__); } while (0)

// Lines without arguments get a newline appended.
#define DIFF_LINE_I(text) DIFF_LOG_I(text "\n")
#define DIFF_LINE_E(text) DIFF_LOG_E(text "\n")
