/*
 * Encrypts or decrypts a buffer with AES-256 in ECB mode under a key read from a setting, writing
 * whole 16-byte blocks into the caller's buffer. load_file_key reads and checks the key on every
 * call, and nothing is kept between calls. kp_crypt zero-pads a scratch copy of the input, runs
 * each block through mbed TLS, and wipes its key copy before it returns, on failure as well as on
 * success.
 */
#include "security/kp_crypt.h"

#include <mbedtls/aes.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "security/hex.h"

static constexpr const char* KP_KEY_SETTING = "kp-file.key";
static constexpr uint32_t KP_KEY_SIZE = 32;

// The file key: 64 hexadecimal digits in the setting, white space around them allowed.
static bool load_file_key(uint8_t key[KP_KEY_SIZE])
{
    std::vector<uint8_t> raw;
    if (!read_setting(KP_KEY_SETTING, raw)) return false;
    std::string text(raw.begin(), raw.end());
    // Trims leading and trailing spaces, tabs and line ends. A setting of only white space becomes
    // empty and then fails the length check below.
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? "" : text.substr(first, last + 1 - first);
    uint32_t count = 0;
    // Any length but 64 digits is refused before conversion, so hex_to_bytes sees exactly 32
    // bytes' worth of digits. `count` is not examined afterwards.
    if (text.size() != 2 * KP_KEY_SIZE || !hex_to_bytes(text.c_str(), key, KP_KEY_SIZE, &count)) {
        fprintf(stderr, "setting %s must hold %u hexadecimal digits\n", KP_KEY_SETTING, 2 * KP_KEY_SIZE);
        return false;
    }
    return true;
}

int kp_crypt(int encrypt, const uint8_t* input, uint32_t len, uint8_t* output, uint32_t out_capacity,
             uint32_t* out_len)
{
    if (input == nullptr || output == nullptr || out_len == nullptr) {
        fprintf(stderr, "input or output buffer NULL\n");
        return -1;
    }
    *out_len = 0;
    // Rounds the length up to whole blocks, for example len 17 gives 2 blocks (32 bytes). len 0
    // gives 0 blocks, so the result is 0 with out_len 0, but the key is still loaded.
    uint32_t blocks = len / 16 + (len % 16 != 0 ? 1 : 0);
    // Compares block counts rather than blocks * 16 against the capacity, so the product cannot
    // overflow here. Capacity 40 allows at most 2 blocks.
    if (blocks > out_capacity / 16) {
        fprintf(stderr, "kp_crypt: output of %u bytes does not fit %u\n", blocks * 16, out_capacity);
        return -1;
    }
    uint8_t key[KP_KEY_SIZE];
    if (!load_file_key(key)) return -1;
    // The zero-filled scratch supplies the padding after the copied input.
    std::vector<uint8_t> scratch(static_cast<size_t>(blocks) * 16, 0);
    if (len > 0) std::copy(input, input + len, scratch.begin());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // Only `encrypt` == 1 sets an encryption key; any other value decrypts. A key-setup failure
    // skips the loop and is reported below.
    int rc = encrypt == 1 ? mbedtls_aes_setkey_enc(&aes, key, KP_KEY_SIZE * 8) : mbedtls_aes_setkey_dec(&aes, key, KP_KEY_SIZE * 8);
    for (uint32_t i = 0; rc == 0 && i < blocks; i++) {
        rc = mbedtls_aes_crypt_ecb(&aes, encrypt == 1 ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT,
                                   scratch.data() + 16 * i, output + 16 * i);
    }
    // Both the context and the key copy are cleared before rc is examined, so every path out of
    // this point wipes the key.
    mbedtls_aes_free(&aes);
    mbedtls_platform_zeroize(key, sizeof(key));
    if (rc != 0) {
        fprintf(stderr, "mbedtls_aes_crypt_ecb failed: %d\n", rc);
        return -1;
    }
    *out_len = blocks * 16;
    return 0;
}
