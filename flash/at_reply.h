// Reading what a module answers to AT commands. Replies are outside bytes: every
// search stays within the bytes collected, which need no terminating null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The result of one AT command: the reply ending that closed the wait, or why
// no ending came.
enum at_result_t {
    AT_RESULT_OK = 0,          // "\r\nOK\r\n"
    AT_RESULT_ERROR = 1,       // "\r\nERROR\r\n"
    AT_RESULT_CME_ERROR = 2,   // "\r\n+CME ERROR"
    AT_RESULT_TIMEOUT = 3,     // none of them in time
    AT_RESULT_PORT_ERROR = 4,  // the command did not go out whole, or the port failed
    AT_RESULT_OVERFLOW = 5,    // the reply filled its buffer without an ending
};

extern const std::string_view AT_REPLY_OK;

// Whether the reply collected so far holds one of the three endings (tested in
// the order OK, ERROR, +CME ERROR); the ending's result in *result.
bool at_reply_ending(std::string_view reply, at_result_t* result);

// The fields of an AT+OTAGETINFO reply: its text before the OK ending, split at
// carriage returns and line feeds, empty pieces dropped, the first line (the
// reply's name) skipped.
std::vector<std::string> at_reply_fields(std::string_view reply);

// The number that the leading decimal digits of text spell, 0 without any;
// UINT64_MAX when it is larger than that, so that range checks refuse it.
uint64_t leading_decimal(std::string_view text);
