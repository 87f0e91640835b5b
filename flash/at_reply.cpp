/*
 * Reads module replies: which ending closed a wait, the fields of an information reply, and the
 * numbers their leading digits spell.
 */
#include "flash/at_reply.h"

const std::string_view AT_REPLY_OK = "\r\nOK\r\n";

bool at_reply_ending(std::string_view reply, at_result_t* result)
{
    static const struct {
        std::string_view ending;
        at_result_t result;
    } kEndings[] = {
        {AT_REPLY_OK, AT_RESULT_OK},
        {"\r\nERROR\r\n", AT_RESULT_ERROR},
        {"\r\n+CME ERROR", AT_RESULT_CME_ERROR},
    };
    for (const auto& e : kEndings) {
        // An ending counts anywhere in the bytes collected, not only at their end; the +CME ending
        // has no closing line break, so it matches before the error code arrives.
        if (reply.find(e.ending) != std::string_view::npos) {
            *result = e.result;
            return true;
        }
    }
    return false;
}

std::vector<std::string> at_reply_fields(std::string_view reply)
{
    reply = reply.substr(0, reply.find(AT_REPLY_OK));
    std::vector<std::string> fields;
    bool first = true;
    while (!reply.empty()) {
        size_t end = reply.find_first_of("\r\n");
        std::string_view piece = reply.substr(0, end);
        // A \r\n pair leaves an empty piece between its two bytes, dropped below: "X\r\n12\r\n34"
        // yields "12" and "34".
        reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
        if (piece.empty()) continue;
        if (!first) fields.emplace_back(piece);
        first = false;
    }
    return fields;
}

uint64_t leading_decimal(std::string_view text)
{
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // value * 10 + digit would pass UINT64_MAX exactly when this holds, so the result
        // saturates instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}
