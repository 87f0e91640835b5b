// An image signed before, as a signer finds it when asked to sign it again: the
// 64-byte header ("MVRO" at offset 4) and the body that header locates. The bytes come
// from outside, so every field that points into them is checked against them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/status.h"
#include "security/signed_image_v1.h"

struct signed_image_view_t {
    img_header_t header = {};
    const uint8_t* body = nullptr;  // points into the input
    size_t body_len = 0;
};

constexpr int kSignedImageMalformed = -1;

// Reads the header of `data` and finds its body: `image_size` bytes at `image_offset`,
// behind the header and within the input. Status kSignedImageMalformed, with the reason,
// when the input is shorter than a header, lacks the magic, or the body lies outside.
Status read_signed_image(const uint8_t* data, size_t len, signed_image_view_t* out);
