// LZO1Z buffer codec: best-ratio compression into a bounded room and safe
// decompression, shared by patch payloads and compressed partition images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "diffengine/diff_common.h"

struct decompress_buf_t {
    const uint8_t* in_buf;
    uint64_t in_len;
    uint8_t* out_buf;
    uint64_t out_len;   // bytes that must come out
    uint64_t out_size;  // in: room of out_buf; out: bytes produced
};

// The compressor's memory, kept from one call to the next by a caller that compresses
// many buffers. LZO1Z-999 sets up whatever it reads of its work area, so the area is
// zeroed once, when it is made, and then reused as it is; the scratch grows to the
// largest buffer. Without one, each call makes its own and frees it.
struct lzo_scratch_t {
    std::unique_ptr<uint8_t[]> bytes;   // left unset beyond what the compressor writes
    uint64_t size = 0;
};
struct lzo_memory_t {
    std::unique_ptr<uint8_t, decltype(&free)> work{nullptr, &free};
    lzo_scratch_t scratch;
};

// kDiffOk, or kDiffFail when the LZO library does not initialise.
int compress_fun_init();
int decompress_fun_init();
// `out` must hold in_len + in_len / 16 + 67 bytes.
int compress_fun(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t* out_len, lzo_memory_t* mem = nullptr);
// In place; kDiffOk, kDiffFail, or kDiffErrNoFit when the result is longer than
// `room` (buf unchanged).
int compress_fun_ram(uint8_t* buf, uint64_t len, uint64_t room, uint64_t* out_len, lzo_memory_t* mem = nullptr);
// compress_fun_ram in two steps, for a caller that compresses beside other work and
// places the result later: the compressed bytes wait in `out` (mem's own scratch or
// another, so that the work area can go on to the next buffer meanwhile).
int compress_to_scratch(const uint8_t* buf, uint64_t len, lzo_memory_t* mem, lzo_scratch_t* out, uint64_t* produced);
int place_compressed(uint8_t* dst, uint64_t produced, uint64_t room, const lzo_scratch_t& from);
uint64_t get_decompress_buf_size(uint64_t n);
// kDiffOk when at least out_len bytes came out (then out_size = bytes produced).
int decompress_fun_ram(decompress_buf_t* d);
