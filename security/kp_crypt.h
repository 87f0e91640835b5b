// The fixed-key cipher of key-package and OTP files: AES-256-ECB under the key of the
// setting "kp-file.key", the input zero-padded to whole 16-byte blocks.
#pragma once

#include <cstdint>

// Encrypts when `encrypt` is 1, decrypts otherwise. `output` holds `out_capacity`
// bytes, at least `len` rounded up to 16; `out_len` receives that rounded length.
// Returns 0, or -1 with a message on standard error.
int kp_crypt(int encrypt, const uint8_t* input, uint32_t len, uint8_t* output, uint32_t out_capacity,
             uint32_t* out_len);
