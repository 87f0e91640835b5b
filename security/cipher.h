// Buffer encryption by encryption_type_t: AES ECB/CBC (mbed TLS), SM4 ECB/CBC (OpenSSL).
// CBC uses an all-zero IV.
#pragma once

#include <cstdint>

// Encrypts when `encrypt` is 1, decrypts otherwise. AES takes inputs that are a multiple
// of 16 bytes and keys of 16, 24 or 32 bytes (the type selects only the mode); SM4 takes
// 16-byte keys and pads an encrypted input of another length (PKCS#7). `output` holds
// input_len + 16 bytes; `out_len` receives the length produced. Returns 0 or -1.
int crypt_data(int encrypt, int encryption_type, const uint8_t* input, uint32_t input_len,
               const uint8_t* key, uint32_t key_len, uint8_t* output, uint32_t* out_len);
