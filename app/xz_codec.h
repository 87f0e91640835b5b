// Whole-buffer .xz coding through two working files, with the LZMA2 settings the
// devices' decoders depend on (small preset dictionaries, CRC32 check, one thread).
#pragma once

#include <cstdint>

// Compresses (decompress == 0) or decompresses `in` into `out`, which holds
// `out_capacity` bytes; the result length goes to `out_len`. Working files are named
// "<dir>/<name>_<preset>[.xz]" (or without "<dir>/" when dir is null or empty); the
// destination stays on disk only with `keep`. The first call of a process fixes the
// LZMA2 settings for every later call. 0 on success, -1 on failure.
int xz_code_buffer(int preset, const char* dir, const char* name, const uint8_t* in, int in_len,
                   uint8_t* out, int out_capacity, int* out_len, bool keep, int decompress);
