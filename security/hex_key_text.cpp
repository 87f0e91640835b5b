/*
 * Reads a key written as hexadecimal text, drops the white space after it and converts it in place
 * in the caller's buffer.
 */
#include "security/hex_key_text.h"

#include <string>

#include "app/byte_cursor.h"
#include "security/hex.h"

namespace {

bool is_white_space(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The length of the text without the white space at its end.
size_t key_text_length(ByteCursor in)
{
    // `in` is a copy, so this scan leaves the caller's cursor at the start. `end` is the position
    // after the last non-blank byte, so "ab12\n" gives 4.
    size_t end = 0;
    while (!in.at_end())
        if (!is_white_space(in.u8())) end = in.pos();
    return end;
}

}  // namespace

Status read_hex_key_text(const uint8_t* data, size_t len, uint8_t key[HEX_KEY_TEXT_MAX], int* key_len)
{
    *key_len = 0;
    ByteCursor in(data, len);
    size_t text_len = key_text_length(in);
    // Checked before copying, so `key` is never written beyond HEX_KEY_TEXT_MAX bytes.
    if (text_len > HEX_KEY_TEXT_MAX)
        return Status::failure(kResultFailed, "holds " + std::to_string(text_len) +
                                                  " characters of key text, a key is at most " +
                                                  std::to_string(HEX_KEY_TEXT_MAX) + " hexadecimal characters");
    in.copy(key, text_len);
    *key_len = buf_strinng_hex(key, static_cast<uint32_t>(text_len));
    if (*key_len <= 0) return Status::failure(kResultFailed, "holds no key in hexadecimal text");
    return Status::success();
}
