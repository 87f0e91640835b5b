/*
 * Turns hexadecimal text into bytes, either in place or into a separate buffer, and prints bytes
 * as hex. Both converters check the whole text with is_hex_text before convert_pairs writes
 * anything, so a rejected text leaves its buffer as it was.
 */
#include "security/hex.h"

#include <cstdio>
#include <cstring>

namespace {

// The digit's value from 0 to 15, or -1 for any other byte; "aF" gives 10 and 15.
int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reports the first reason `text` is not an even run of hexadecimal digits.
bool is_hex_text(const uint8_t* text, uint32_t len)
{
    // Checked first, so the pair loop below never reads past `len`.
    if (len % 2 != 0) {
        printf("error hexstring length %u is odd ,can't cover to hex\n", static_cast<unsigned>(len));
        return false;
    }
    for (uint32_t i = 0; i < len; i += 2) {
        if (hex_value(text[i]) < 0 || hex_value(text[i + 1]) < 0) {
            printf("s[] = %c%c", text[i], text[i + 1]);
            printf("error hexstring%.*s ,can't cover to hex\n", static_cast<int>(len - i),
                   reinterpret_cast<const char*>(text + i));
            return false;
        }
    }
    return true;
}

// Byte i comes from characters 2i and 2i+1, both read before byte i is written, so
// `out` may be `text` itself.
void convert_pairs(const uint8_t* text, uint32_t len, uint8_t* out)
{
    // For "3A", byte 0 is 3 << 4 | 10 = 0x3A.
    for (uint32_t i = 0; i < len / 2; ++i)
        out[i] = static_cast<uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
}

}  // namespace

int buf_strinng_hex(uint8_t* text, uint32_t len)
{
    if (text == nullptr || !is_hex_text(text, len)) return 0;
    convert_pairs(text, len, text);
    return static_cast<int>(len / 2);
}

bool hex_to_bytes(const char* text, uint8_t* out, uint32_t capacity, uint32_t* out_count)
{
    if (out_count != nullptr) *out_count = 0;
    if (text == nullptr || out == nullptr || out_count == nullptr) return false;
    size_t len = strlen(text);
    const uint8_t* chars = reinterpret_cast<const uint8_t*>(text);
    // Compared before validation; an odd length still fails below. With capacity 2, "abc" passes
    // this test (1 byte) and is then rejected as odd.
    if (len / 2 > capacity) {
        printf("error hexstring of %zu bytes does not fit %u bytes\n", len / 2, static_cast<unsigned>(capacity));
        return false;
    }
    if (!is_hex_text(chars, static_cast<uint32_t>(len))) return false;
    convert_pairs(chars, static_cast<uint32_t>(len), out);
    *out_count = static_cast<uint32_t>(len / 2);
    return true;
}

void dump_hex(const uint8_t* data, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i) {
        // Breaks the line before bytes 16, 32 and so on, never before the first.
        if (i > 0 && i % 16 == 0) printf("\n");
        printf("%02x ", data[i]);
    }
    printf("\n");
}
