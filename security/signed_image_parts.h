// What the version-1 and version-2 signed-image writers share: the byte sum of a
// stored body, the checked encryption of a body and the digest lines of their debug
// output.
#pragma once

#include <cstdint>
#include <vector>

// Sum of the bytes, each unsigned, modulo 2^32 (the header's byte_sum).
uint32_t image_byte_sum(const std::vector<uint8_t>& body);

// Encrypts `body` in place by `encryption_type` and checks that the cipher text
// decrypts back to the same bytes; with `debug` the steps are printed (the key only by
// its length). 0, or -1 when encryption, decryption or the comparison fails (the body
// is then unchanged).
int encrypt_image_body(std::vector<uint8_t>* body, int encryption_type, const uint8_t* key, int key_len, bool debug);

// The digest of `data` by `digest_type` as "0x%02x, " items, a line break before every
// sixteenth item but the first.
void print_digest_items(int digest_type, const uint8_t* data, uint32_t len);
