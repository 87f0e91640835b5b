/*
 * Parses gdb/MI reply text: mi_c_string unescapes quoted strings and underlies mi_field and
 * mi_print_value, which scans console records for a "$N = value" line and reads its number through
 * the local digit parsers. mi_is_result and mi_error_message classify and explain result records.
 * Every index is checked against the string size before use.
 */
#include "flash/mi_reply.h"

#include <cstring>

namespace {

constexpr uint64_t kInt64Max = 0x7FFFFFFFFFFFFFFFull;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits from text[pos] in `base`; false without a digit or beyond 63 bits.
bool parse_digits(const std::string& text, size_t pos, int base, uint64_t* out)
{
    uint64_t value = 0;
    size_t start = pos;
    for (; pos < text.size(); ++pos) {
        int d = base == 16 ? hex_digit(text[pos]) : (is_digit(text[pos]) ? text[pos] - '0' : -1);
        if (d < 0) break;
        // Rejects a digit when value * base + d would pass 2^63 - 1, so "7FFFFFFFFFFFFFFF" parses
        // and "8000000000000000" fails.
        if (value > (kInt64Max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    *out = value;
    // Fails when no digit follows pos; *out is then 0.
    return pos > start;
}

// "$N = " at the start of a console text: the position after it.
bool value_start(const std::string& text, size_t* pos)
{
    if (text.empty() || text[0] != '$') return false;
    size_t i = 1;
    while (i < text.size() && is_digit(text[i])) ++i;
    // Needs at least one digit: "$1 = 42" gives pos 5, "$ = 42" is refused.
    if (i == 1 || text.compare(i, 3, " = ") != 0) return false;
    *pos = i + 3;
    return true;
}

bool parse_value(const std::string& text, size_t pos, int64_t* value)
{
    // The first "0x" anywhere after the "=" wins, so "(char *) 0x20 <buf>" yields 32, and a minus
    // sign before it is not applied.
    size_t hex = text.find("0x", pos);
    uint64_t magnitude = 0;
    if (hex != std::string::npos) {
        if (!parse_digits(text, hex + 2, 16, &magnitude)) return false;
        *value = static_cast<int64_t>(magnitude);
        return true;
    }
    // Decimal path: "-42" parses 42 and negates it; the magnitude is at most 2^63 - 1, so the
    // negation cannot overflow.
    bool negative = pos < text.size() && text[pos] == '-';
    if (!parse_digits(text, pos + (negative ? 1 : 0), 10, &magnitude)) return false;
    *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

bool mi_c_string(const std::string& text, size_t pos, std::string& out, size_t* end)
{
    out.clear();
    if (pos >= text.size() || text[pos] != '"') return false;
    for (size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            if (end) *end = i + 1;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the string unclosed.
        if (++i >= text.size()) return false;
        c = text[i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e': out += '\033'; break;
        default:
            if (c >= '0' && c <= '7') {
                int code = 0;
                size_t n = 0;
                // Up to three octal digits: "\101" gives 65 ('A'); "\777" gives 511, masked to
                // 255.
                for (; n < 3 && i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '7'; ++n)
                    code = code * 8 + (text[i + n] - '0');
                out += static_cast<char>(code & 0xFF);
                // Leaves i on the last digit; the loop's ++i steps past it.
                i += n - 1;
            } else {
                out += c;  // \" \\ and anything else stand for themselves
            }
        }
    }
    return false;
}

bool mi_print_value(const std::string& reply, int64_t* value)
{
    size_t line_start = 0;
    while (line_start < reply.size()) {
        size_t line_end = reply.find_first_of("\r\n", line_start);
        if (line_end == std::string::npos) line_end = reply.size();
        // Only console stream records (~") are examined; the substring starts at their opening
        // quote.
        if (reply.compare(line_start, 2, "~\"") == 0) {
            std::string text;
            size_t pos = 0;
            // Only the first record that starts with "$N = " is parsed, and its result is returned
            // even when the number does not parse.
            if (mi_c_string(reply.substr(line_start + 1, line_end - line_start - 1), 0, text) &&
                value_start(text, &pos))
                return parse_value(text, pos, value);
        }
        line_start = line_end + 1;
    }
    return false;
}

std::string mi_field(const std::string& line, const std::string& name)
{
    const std::string key = name + "=\"";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        // A field name follows a comma or a brace, not the inside of another name.
        if (at > 0 && line[at - 1] != ',' && line[at - 1] != '{') continue;
        std::string text;
        if (mi_c_string(line, at + key.size() - 1, text)) return text;
        // A value that does not unescape ends the search with an empty result; later occurrences
        // are not tried.
        return "";
    }
    return "";
}

bool mi_is_result(const std::string& line, const char* result_class)
{
    size_t n = strlen(result_class);
    if (line.size() < n + 1 || line[0] != '^' || line.compare(1, n, result_class) != 0) return false;
    // "^done" and "^done,value=..." match the class done; "^doneX" does not.
    return line.size() == n + 1 || line[n + 1] == ',' || line[n + 1] == '\r' || line[n + 1] == '\n';
}

std::string mi_error_message(const std::string& line)
{
    std::string message = mi_field(line, "msg");
    // An empty msg also falls back to the whole line.
    return message.empty() ? line : message;
}
