/*
 * Holds the log level that gates the TRACE macros, the console buffering switch, the message time
 * stamp and the helpers that print a failed status's reason.
 */
#include "console.h"

#include <ctime>

int g_log_level = 0;

void line_buffer_standard_output()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

const char* get_time_stamp()
{
    // 20 bytes hold the 19 characters of "YYYY-MM-DD HH:MM:SS" and the NUL. Every caller shares
    // this buffer.
    static char stamp[20];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    return stamp;
}

bool ok_else_print(const Status& status)
{
    if (!status && !status.reason.empty()) MSG_ERROR("%s", status.reason.c_str());
    return status.ok();
}

bool ok_else_print_line(const Status& status)
{
    if (!status && !status.reason.empty()) printf("%s\n", status.reason.c_str());
    return status.ok();
}
