/*
 * Encrypts or decrypts whole buffers: crypt_data checks the arguments and dispatches by encryption
 * type to an AES routine on mbed TLS or an SM4 routine on OpenSSL's EVP interface. Both CBC paths
 * start from a zero IV on every call, so equal inputs under one key give equal outputs.
 */
#include "security/cipher.h"

#include <climits>
#include <cstring>
#include <vector>

#include <mbedtls/aes.h>

#include "app/console.h"
#include "security/crypto_types.h"
#include "security/openssl_util.h"

namespace {

const uint32_t k_block = 16;

bool is_aes(int type) { return type >= ENCRYPTION_AES_128_ECB && type <= ENCRYPTION_AES_256_CBC; }
// Only meaningful after is_aes has passed: every AES type up to AES_256_ECB counts as ECB, the
// rest as CBC.
bool is_aes_ecb(int type) { return type <= ENCRYPTION_AES_256_ECB; }

int aes_crypt(bool encrypt, int type, const uint8_t* input, uint32_t len, const uint8_t* key, uint32_t key_len,
              uint8_t* output)
{
    if (len % k_block != 0) {
        MSG_ERROR("The input_size[%d] is illegal,must be a multiple of 16.", static_cast<int>(len));
        return -1;
    }
    // The key length, not the AES type, decides between AES-128, -192 and -256; for example
    // AES_128_CBC with a 32-byte key runs AES-256.
    if (key_len != 16 && key_len != 24 && key_len != 32) {
        MSG_ERROR("AES key of %u bytes is not supported, it must have 16, 24 or 32 bytes.", static_cast<unsigned>(key_len));
        return -1;
    }
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int mode = encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    int ret = encrypt ? mbedtls_aes_setkey_enc(&aes, key, key_len * 8) : mbedtls_aes_setkey_dec(&aes, key, key_len * 8);
    if (ret == 0 && is_aes_ecb(type)) {
        // ECB goes block by block and stops at the first failing block.
        for (uint32_t off = 0; off < len && ret == 0; off += k_block)
            ret = mbedtls_aes_crypt_ecb(&aes, mode, input + off, output + off);
    } else if (ret == 0) {
        // mbed TLS advances the IV in place, so a local zeroed copy keeps each call independent of
        // the last.
        uint8_t iv[k_block] = {0};
        ret = mbedtls_aes_crypt_cbc(&aes, mode, len, iv, input, output);
    }
    mbedtls_aes_free(&aes);
    if (ret != 0) {
        MSG_ERROR("mbedtls_aes_crypt_ecb/cbc failed: %d\n", ret);
        return -1;
    }
    return 0;
}

// SM4 pads (PKCS#7) only an encrypted input that is not whole blocks; decryption keeps
// whatever padding the plain text carries.
int sm4_crypt(bool encrypt, int type, const uint8_t* input, uint32_t len, const uint8_t* key, uint32_t key_len,
              uint8_t* output, uint32_t* out_len)
{
    if (key_len != 16) {
        MSG_ERROR("SM4 key of %u bytes is not supported, it must have 16 bytes.", static_cast<unsigned>(key_len));
        return -1;
    }
    // Encrypting 20 bytes pads them to 32, while encrypting 32 bytes adds no block; decryption
    // never strips padding, so its output is as long as its input.
    bool pad = encrypt && len % k_block != 0;
    if (!pad && len % k_block != 0) {
        MSG_ERROR("ERROR-1: data length=%d which is not added yet; block size=%d", static_cast<int>(len),
                  static_cast<int>(k_block));
        return -1;
    }
    // Keeps len and the rounded-up buffer size within int, because the EVP calls take int lengths.
    if (len > INT_MAX - k_block) return -1;
    // Whole blocks of len plus one extra block: 20 bytes gives 32 and 32 bytes gives 48, enough
    // room for PKCS#7 output.
    std::vector<uint8_t> result(len / k_block * k_block + k_block);
    const uint8_t iv[k_block] = {0};
    const EVP_CIPHER* cipher = type == ENCRYPTION_SM4_CBC ? EVP_sm4_cbc() : EVP_sm4_ecb();
    ossl_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int last = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), result.data(), &produced, input, static_cast<int>(len)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), result.data() + produced, &last) != 1) {
        MSG_ERROR("SM4 %s failed.", encrypt ? "encryption" : "decryption");
        return -1;
    }
    *out_len = static_cast<uint32_t>(produced + last);
    memcpy(output, result.data(), *out_len);
    return 0;
}

}  // namespace

int crypt_data(int encrypt, int encryption_type, const uint8_t* input, uint32_t input_len, const uint8_t* key,
               uint32_t key_len, uint8_t* output, uint32_t* out_len)
{
    // Zeroed first, so every later failure with a non-null out_len reports no output.
    if (out_len != nullptr) *out_len = 0;
    if (input == nullptr || key == nullptr || output == nullptr || out_len == nullptr || input_len == 0 ||
        key_len == 0)
        return -1;
    if (is_aes(encryption_type)) {
        if (aes_crypt(encrypt == 1, encryption_type, input, input_len, key, key_len, output) != 0) return -1;
        *out_len = input_len;
        return 0;
    }
    if (encryption_type == ENCRYPTION_SM4_CBC || encryption_type == ENCRYPTION_SM4_ECB)
        return sm4_crypt(encrypt == 1, encryption_type, input, input_len, key, key_len, output, out_len);
    MSG_ERROR("encryption_type not support yet.");
    return -1;
}
