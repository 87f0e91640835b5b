#include "app/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// How many bytes at `at` stand for one character a terminal shows as it is: 1 for
// printable ASCII, the length of a well-formed UTF-8 sequence of any other character
// but a C1 control, 0 for a byte that must be escaped.
size_t shown_length(const std::string& text, size_t at)
{
    const uint8_t c = static_cast<uint8_t>(text[at]);
    if (c >= 0x20 && c < 0x7F) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (c == 0xC2) {
        length = 2;
        low = 0xA0;  // C2 80 to C2 9F are the C1 controls
    } else if (c >= 0xC3 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = static_cast<uint8_t>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

}  // namespace

bool has_control_characters(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = shown_length(text, at);
        if (length == 0) return true;
        at += length;
    }
    return false;
}

std::string shown_text(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = shown_length(text, at);
        if (length > 0) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        char escaped[5];
        snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<uint8_t>(text[at]));
        shown += escaped;
        ++at;
    }
    return shown;
}
