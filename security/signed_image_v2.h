// The version-2 signed image: the 64-byte header of version 1 ("MVRO", with a board
// id) in a header area of 2048 bytes that also holds the header's signature and the
// image's public key; then the body (an optional 640-byte next-key block announcing
// the next image's public key, the image, zeros to a multiple of 128 bytes), so that
// the image itself always starts at 2048; then the body's signature.
//
// In public-key mode a public key is signed instead of an image: the output is exactly
// 4096 bytes, the body's signature ending the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/signed_image_v1.h"

constexpr uint32_t V2_HEADER_AREA = 2048;
constexpr uint32_t V2_BODY_ALIGN = 128;
constexpr uint32_t NEXT_KEY_BLOCK_SIZE = 640;
constexpr uint32_t NEXT_KEY_AREA_SIZE = 512;
constexpr uint32_t PUBKEY_IMAGE_SIZE = 4096;

// The block that starts a body with a next key: the small header ("PKBI", version 1,
// the next key's types), 112 zero bytes, the next public key in a 512-byte area.
struct next_key_t {
    small_header_t head;
    uint8_t reserved[112];
    uint8_t public_key[NEXT_KEY_AREA_SIZE];
};

// What the version-2 signer is asked to make of an input.
struct image_v2_request_t {
    // Its private key signs the header and the body; its public key is placed behind
    // the header signature and verifies each signature at once.
    key_ref_t key;
    // The next image's public key (at most 512 bytes) and its types: a new body then
    // starts with a next-key block. Only the public half is used.
    key_ref_t next;
    body_encryption_t encryption;  // a new body in image mode only
    uint16_t head_version = 0;
    uint16_t image_version = 0;
    uint64_t run_address = 0;
    uint16_t board_id = 0;
    bool pubkey_mode = false;  // signs a public key: the output is exactly 4096 bytes
    bool debug = false;        // prints the steps (keys only by length)
};

// Output room sign_image_v2 needs at most for an input of `input_len` bytes.
size_t sign_image_v2_max_size(int input_len);

// Builds the version-2 image of `input` into `output` (room `output_size`, at least
// sign_image_v2_max_size); its length goes to `output_len`, on success only.
//
// An input with "MVRO" at offset 4 is re-signed: its header is taken over and its body
// is the one the old header locates (checked to lie within the input, and to be a
// multiple of 128 bytes). The body goes to 2048, or stays at 1408 when it starts with
// the next-key block of a version-2 image; no next-key block is added, and a body
// encrypted before stays as it is. Any other input is a new image.
//
// The private key is PEM for RSA and SM2, raw for ECC160r1; AES-CCM parameters are not
// used (the header has no place for them). An encryption key encrypts a new body
// (checked by decrypting it again); the header names the type only over a body that is
// encrypted.
//
// Returns 0, or -1 for every failure.
int sign_image_v2(const uint8_t* input, int input_len, const image_v2_request_t& req, uint8_t* output,
                  size_t output_size, int* output_len);
