// LZO1Z buffer codec: best-ratio compression into a bounded room and safe
// decompression, shared by patch payloads and compressed partition images.
#pragma once

#include <cstdint>

#include "diffengine/diff_common.h"

struct decompress_buf_t {
    const uint8_t* in_buf;
    uint64_t in_len;
    uint8_t* out_buf;
    uint64_t out_len;   // bytes that must come out
    uint64_t out_size;  // in: room of out_buf; out: bytes produced
};

// kDiffOk, or kDiffFail when the LZO library does not initialise.
int compress_fun_init();
int decompress_fun_init();
// `out` must hold in_len + in_len / 16 + 67 bytes.
int compress_fun(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t* out_len);
// In place; kDiffOk, kDiffFail, or kDiffErrNoFit when the result is longer than
// `room` (buf unchanged).
int compress_fun_ram(uint8_t* buf, uint64_t len, uint64_t room, uint64_t* out_len);
uint64_t get_decompress_buf_size(uint64_t n);
// kDiffOk when at least out_len bytes came out (then out_size = bytes produced).
int decompress_fun_ram(decompress_buf_t* d);
