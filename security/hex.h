// Hexadecimal text to bytes and back, as keys and parameters are written in files
// and configuration.
#pragma once

#include <cstdint>

// Converts `len` characters of hexadecimal text (either case) in place into len / 2
// bytes at the start of `text`. Returns the byte count, or 0 (with a message, the text
// unchanged) for an odd length or a character that is not hexadecimal.
int buf_strinng_hex(uint8_t* text, uint32_t len);

// Converts the NUL-terminated hexadecimal `text` into `out`, which holds `capacity`
// bytes; `out_count` receives the byte count. False, with a message and a count of 0,
// for a null pointer, an odd length, a non-hexadecimal character or a result longer
// than the capacity.
bool hex_to_bytes(const char* text, uint8_t* out, uint32_t capacity, uint32_t* out_count);

// Prints the bytes as "%02x " sixteen to a line (the signed-image writers' debug dumps).
void dump_hex(const uint8_t* data, uint32_t len);
