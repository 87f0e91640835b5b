// Console message shapes shared by every command: time-stamped coloured
// messages and level-gated debug traces.
#pragma once

#include <cstdio>

#include "app/status.h"

extern int g_log_level;

// Standard output is written line by line also when it is a file or a pipe, not only
// on a terminal: an interrupt, or a fault that ends the run, then loses no line printed
// before it (a log redirected to a file keeps them all), and progress shows through a
// pipe as it happens. Called once, before anything is printed.
void line_buffer_standard_output();

// Local time as "%Y-%m-%d %H:%M:%S" in one static buffer, overwritten on every call.
const char* get_time_stamp();

// Each message keeps its own literal format; the macros only add the common frame.
#define MSG_ERROR(fmt, ...) \
    printf("[%s] \033[40;31m" fmt "\033[0m\r\n", get_time_stamp(), ##__VA_ARGS__)
#define MSG_OK(fmt, ...) \
    printf("[%s] \033[40;32m" fmt "\033[0m\r\n", get_time_stamp(), ##__VA_ARGS__)
#define MSG_WARN(fmt, ...) \
    printf("[%s] \033[40;33m" fmt "\033[0m\r\n", get_time_stamp(), ##__VA_ARGS__)

// The edge of the error rule (app/status.h): a failed status's reason printed once, as
// a red message, or as a plain line by the modules that print plain lines (an empty
// reason, reported below already, is not printed). Whether the status succeeded.
bool ok_else_print(const Status& status);
bool ok_else_print_line(const Status& status);

// A trace names the operation it belongs to: the function it is in, or, in a helper
// that does a step of a documented operation, that operation (the _IN forms).
#define TRACE_D_IN(op, fmt, ...)                                                    \
    do {                                                                            \
        if (g_log_level > 2) printf("[D][%s,%d]" fmt "\r\n", op, __LINE__, ##__VA_ARGS__); \
    } while (0)
#define TRACE_I_IN(op, fmt, ...)                                                    \
    do {                                                                            \
        if (g_log_level > 1) printf("[I][%s,%d]" fmt "\r\n", op, __LINE__, ##__VA_ARGS__); \
    } while (0)
#define TRACE_E_IN(op, fmt, ...)                                                    \
    do {                                                                            \
        if (g_log_level > 0) printf("[E][%s,%d]" fmt "\r\n", op, __LINE__, ##__VA_ARGS__); \
    } while (0)
#define TRACE_D(fmt, ...) TRACE_D_IN(__func__, fmt, ##__VA_ARGS__)
#define TRACE_I(fmt, ...) TRACE_I_IN(__func__, fmt, ##__VA_ARGS__)
#define TRACE_E(fmt, ...) TRACE_E_IN(__func__, fmt, ##__VA_ARGS__)
