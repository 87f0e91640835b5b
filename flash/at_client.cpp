/*
 * Sends AT commands through g_at_serial and gathers the module's reply in the caller's buffer.
 * at_send_cmd copies a command into a stack buffer and hands it to at_send_wait. at_send_wait
 * writes it, clears the buffer and lets at_collect read byte by byte until at_reply_ending sees an
 * ending or the wait runs out. g_at_serial must be set before any call.
 */
#include "flash/at_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/common.h"

Serial* g_at_serial = nullptr;

at_result_t at_collect(char* buffer, size_t capacity, int64_t start, const std::function<bool(std::string_view)>& complete)
{
    size_t pos = 0;
    for (;;) {
        if (pos + 1 >= capacity) return AT_RESULT_OVERFLOW;
        // The +1 lets the read wait past the deadline, so the check below ends the loop: at
        // exactly 5000 ms elapsed, left is still 1.
        int left = static_cast<int>(std::max<int64_t>(0, AT_WAIT_MS + 1 - (get_time_ms() - start)));
        int got = g_at_serial->readWithin(buffer + pos, 1, left);
        if (got < 0) {
            printf("serial port read failed\n");
            return AT_RESULT_PORT_ERROR;
        }
        if (got > 0) {
            // The byte landed at buffer[pos]; the pos + 1 < capacity check above leaves room for
            // the null after it.
            buffer[++pos] = '\0';
            if (complete(std::string_view(buffer, pos))) return AT_RESULT_OK;
        }
        if (get_time_ms() - start > AT_WAIT_MS) return AT_RESULT_TIMEOUT;
    }
}

at_result_t at_send_wait(char* buffer, int length, size_t capacity)
{
    int n = g_at_serial->write(buffer, length);
    printf("=====> %d,%d\n", n, length);
    memset(buffer, 0, capacity);
    const int64_t start = get_time_ms();
    if (n != length) {
        printf("serial port write failed\n");
        return AT_RESULT_PORT_ERROR;
    }
    at_result_t ending = AT_RESULT_TIMEOUT;
    at_result_t collected = at_collect(buffer, capacity, start,
                                       [&ending](std::string_view reply) { return at_reply_ending(reply, &ending); });
    switch (collected) {
    case AT_RESULT_OK: break;
    case AT_RESULT_TIMEOUT: printf("read timeout\n"); return collected;
    case AT_RESULT_OVERFLOW: printf("reply too long: %s\n", buffer); return collected;
    default: return collected;
    }
    switch (ending) {
    case AT_RESULT_OK: printf("<==== %s\nGOT OK#### \n", buffer); break;
    case AT_RESULT_ERROR: printf("[RET ERR] %s\n", buffer); break;
    default: printf("$$ %s\n", buffer); break;
    }
    return ending;
}

at_result_t at_send_cmd(const char* command)
{
    char buffer[AT_CMD_BUF_SIZE] = {0};
    int length = snprintf(buffer, sizeof buffer, "%s", command);
    // snprintf returns the command's full length; taking at most sizeof buffer - 1 sends only what
    // was copied when the command is longer.
    return at_send_wait(buffer, std::min(length, static_cast<int>(sizeof buffer) - 1), sizeof buffer);
}
