// The compressed partition image: a 20-byte little-endian header followed by the
// LZO1Z-999 stream of the image.
//   0 "IMCP"   4 version 0x00010000   8 header size 20
//   12 uncompressed size   16 compressed size (the stream, header not counted)
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/status.h"

constexpr uint32_t IMCP_HEADER_SIZE = 20;
constexpr uint32_t IMCP_VERSION = 0x00010000;

struct imcp_header_t {
    uint32_t version;
    uint32_t header_size;
    uint32_t uncompressed_size;
    uint32_t compressed_size;
};

// True when `len` bytes begin with the "IMCP" magic.
bool is_imcp_image(const uint8_t* data, size_t len);

// Reads the header of an IMCP image of `len` bytes. A failure, with its reason, when
// the bytes lack the magic, are shorter than the header, or the stream it announces
// lies beyond them.
Status imcp_read_header(const uint8_t* data, size_t len, imcp_header_t* header);

void imcp_write_header(uint8_t out[IMCP_HEADER_SIZE], uint32_t uncompressed_size, uint32_t compressed_size);

// The buffer codec, set up once per process by whoever compresses first; true when it
// is ready.
bool compress_init();
// Replaces the `in_len` bytes at `buf` (room `buf_size`) by their IMCP image, checked
// by decompressing it; false, the buffer unchanged, when that fails or does not fit.
bool compress(uint8_t* buf, uint32_t in_len, uint32_t buf_size, uint32_t* out_len);
// True when the LZO1Z stream decompresses to exactly the `plain` bytes.
bool decompress(const uint8_t* plain, uint32_t plain_len, const uint8_t* stream, uint32_t stream_len);
bool check_is_compressed_img(const uint8_t* data, size_t len);
