// A key kept as hexadecimal text in a file of its own, as `openssl rand -hex` or an
// editor writes it: the digits, perhaps followed by a line end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/status.h"

// The most text a key may have: 256 hexadecimal digits, a key of 128 bytes.
constexpr size_t HEX_KEY_TEXT_MAX = 256;

// Reads the key from the `len` bytes of a key file into `key` (room for
// HEX_KEY_TEXT_MAX bytes, the text being converted there in place); `key_len` gets the
// byte count. White space at the end of the text is no part of the key. A failure,
// with its reason, for more than HEX_KEY_TEXT_MAX characters of key text, or for text
// that is empty, of odd length or not hexadecimal (then the hex converter has printed
// which characters).
Status read_hex_key_text(const uint8_t* data, size_t len, uint8_t key[HEX_KEY_TEXT_MAX], int* key_len);
