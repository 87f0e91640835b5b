// The AT-command client: send a command over the serial port and collect the
// module's reply until it ends with OK, ERROR or +CME ERROR, or the wait runs out.
// Its lines are plain lines on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "flash/at_reply.h"
#include "flash/serial.h"

// The port the client talks through; the upload sets it.
extern Serial* g_at_serial;

constexpr int AT_WAIT_MS = 5000;
constexpr size_t AT_CMD_BUF_SIZE = 1024;

// Collects bytes one at a time into buffer (capacity bytes, kept null-terminated)
// until `complete` accepts what has arrived: AT_RESULT_OK then, else
// AT_RESULT_TIMEOUT once more than AT_WAIT_MS passed since start,
// AT_RESULT_OVERFLOW when the buffer is full, AT_RESULT_PORT_ERROR when the port
// failed. Reading a byte at a time leaves whatever follows for the next wait.
at_result_t at_collect(char* buffer, size_t capacity, int64_t start, const std::function<bool(std::string_view)>& complete);

// Sends the first length bytes of buffer and collects the reply in the same
// buffer, which holds capacity bytes.
at_result_t at_send_wait(char* buffer, int length, size_t capacity);
at_result_t at_send_cmd(const char* command);
