// The version-1 signed image: a 64-byte little-endian header ("MVRO"), optionally the
// root public key, a second-key block ("PKBI" small header, the image's public key and
// the root key's signature over both) and the header's signature, then the body (the
// firmware padded to 64 bytes, possibly encrypted) and the body's signature.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/byte_cursor.h"
#include "app/status.h"
#include "security/key_ref.h"

constexpr uint32_t IMG_HEADER_SIZE = 64;
constexpr uint32_t SMALL_HEADER_SIZE = 16;
// The key area behind a small header; with the small header it is what the root key signs.
constexpr uint32_t SECOND_KEY_AREA_SIZE = 512;
constexpr uint32_t SECOND_KEY_BLOCK_SIGNED_SIZE = SMALL_HEADER_SIZE + SECOND_KEY_AREA_SIZE;

// Header flags.
constexpr uint32_t IMG_FLAG_SIGNED = 1u << 0;
constexpr uint32_t IMG_FLAG_ENCRYPTED = 1u << 1;

// The header as fields; img_header_encode writes its 64-byte form, img_header_read reads it.
struct img_header_t {
    uint32_t first_word;       // first four bytes of the plain body
    char magic[4];             // "MVRO"
    uint32_t image_size;       // stored body length (cipher text when encrypted)
    uint16_t head_version;
    uint16_t image_version;
    uint32_t byte_sum;         // sum of the stored body bytes, modulo 2^32
    uint64_t run_address;
    uint16_t image_offset;     // body offset from the start of the header
    uint8_t digest_type;       // digest_type_t of the header and body signatures
    uint8_t signature_type;    // signature_type_t of the header and body signatures
    uint32_t flags;            // IMG_FLAG_SIGNED, IMG_FLAG_ENCRYPTED
    uint16_t encryption_type;  // encryption_type_t
    uint16_t board_id;         // written by the version-2 signer only
    uint8_t reserved[24];
};

// Ahead of a second (or next) public key.
struct small_header_t {
    char magic[4];  // "PKBI"
    uint16_t version;
    uint8_t digest_type;
    uint8_t signature_type;
    uint8_t reserved[8];
};

void img_header_encode(const img_header_t& header, uint8_t out[IMG_HEADER_SIZE]);
// Reads the 64 header bytes at the cursor; false (the cursor failed) when fewer remain.
bool img_header_read(ByteCursor& in, img_header_t* header);
void small_header_encode(const small_header_t& header, uint8_t out[SMALL_HEADER_SIZE]);

// True when `len` bytes start like a signed image (the "MVRO" magic at offset 4).
bool is_signed_image_v1(const uint8_t* data, size_t len);

// The pieces of a signed image that carries neither root key nor second-key block (as
// package partitions do): the header, the header signature slot behind it, the body
// and the body signature of the slot's size behind the body. Pointers into the image.
struct img_signed_view_t {
    img_header_t header;
    uint32_t signature_len;  // the slot size of the header's signature type
    const uint8_t* header_signature;
    const uint8_t* body;
    const uint8_t* body_signature;
};

// Locates those pieces in `len` bytes. A failure, with its reason, when the image is
// shorter than its header, is not signed (no signed flag, no signature size or digest
// type) or its header places a piece beyond the image.
Status img_read_signed(const uint8_t* data, size_t len, img_signed_view_t* out);

// What the version-1 signer is asked to make of an input.
struct image_v1_request_t {
    // Signs the header and the body when it has a private key; its public half, when
    // given, verifies each signature at once and goes into the second-key block.
    key_ref_t key;
    // Adds the root public key behind the header (`add_root_pubkey`) and signs the
    // second-key block with the root private key (`add_second_key`).
    key_ref_t root;
    bool add_root_pubkey = false;
    bool add_second_key = false;
    body_encryption_t encryption;  // a new body only
    uint16_t head_version = 0;
    uint16_t image_version = 0;
    uint64_t run_address = 0;
    bool debug = false;  // prints the steps (key material only by length)
};

// Output room that sign_image_v1 needs at most for an input of `input_len` bytes and a
// root public key of `root_public_len` bytes (0 when none is added).
size_t sign_image_v1_max_size(int input_len, int root_public_len);

// Builds the signed image of `input` into `output` (room `output_size`, at least
// sign_image_v1_max_size); the total length goes to `output_len`, on success only.
//
// An input that already carries "MVRO" at offset 4 is re-signed: its header is taken
// over and its body is the one the old header locates (checked to lie within the
// input). An encrypted body stays as it is, flagged encrypted; it is never encrypted
// again. Any other input is a new image whose body is the input padded to 64 bytes.
// An encryption key encrypts a new body (checked by decrypting it again). The keys'
// AES-CCM parameters are not used: the header has no place for them, so AES_128_CCM
// fails with kSignNoCcmParams.
//
// Returns 0; kResultFailed (-1) for a bad argument, too little output room, a malformed old header,
// an encryption failure, a missing root public key or second-key input, or an image
// public key longer than 512 bytes; otherwise the failing sign_data result.
int sign_image_v1(const uint8_t* input, int input_len, const image_v1_request_t& req, uint8_t* output,
                  size_t output_size, int* output_len);
