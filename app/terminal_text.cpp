#include "app/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// One character of the text: its bytes and code point; no bytes for a byte that is
// not the start of well-formed UTF-8.
struct Character {
    size_t length;
    uint32_t code;
};

Character character_at(const std::string& text, size_t at)
{
    const uint8_t c = static_cast<uint8_t>(text[at]);
    if (c < 0x80) return {1, c};
    size_t length = 0;
    uint32_t code = 0;
    uint8_t low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 0};
    }
    if (text.size() - at < length) return {0, 0};
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = static_cast<uint8_t>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {0, 0};
        code = code << 6 | (next & 0x3F);
    }
    return {length, code};
}

bool is_control(const Character& ch)
{
    return ch.length == 0 || ch.code < 0x20 || (ch.code >= 0x7F && ch.code <= 0x9F);
}

// Unicode's format characters (general category Cf, as of Unicode 15) and the line
// and paragraph separators (Zl and Zp: U+2028 and U+2029, in the range from U+2028).
bool is_format_or_separator(uint32_t code)
{
    static const struct {
        uint32_t first, last;
    } kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : kRanges) {
        if (code < range.first) return false;
        if (code <= range.last) return true;
    }
    return false;
}

}  // namespace

bool has_control_characters(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const Character ch = character_at(text, at);
        if (is_control(ch)) return true;
        at += ch.length;
    }
    return false;
}

bool has_ascii_control_characters(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string shown_text(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    char escaped[11];
    for (size_t at = 0; at < text.size();) {
        const Character ch = character_at(text, at);
        if (is_control(ch)) {
            // Byte by byte, a C1 control's two bytes included.
            for (size_t k = 0; k < (ch.length == 0 ? 1 : ch.length); ++k, ++at) {
                snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<uint8_t>(text[at]));
                shown += escaped;
            }
            continue;
        }
        if (ch.code == '\\') {
            shown += "\\\\";
        } else if (is_format_or_separator(ch.code)) {
            snprintf(escaped, sizeof(escaped), ch.code > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(ch.code));
            shown += escaped;
        } else {
            shown.append(text, at, ch.length);
        }
        at += ch.length;
    }
    return shown;
}
