/*
 * Produces an AES-CCM signature by encrypting a digest through OpenSSL. The key length picks the
 * AES variant, the nonce and tag lengths are set before the key and IV, and the ciphertext and
 * optional tag land in the caller's buffers.
 */
#include "security/aes_ccm.h"

#include <climits>
#include <cstdio>

#include "security/openssl_util.h"

namespace {

// Any key length other than 16, 24 or 32 gives null, which aes_ccm_sign reports as unsupported.
const EVP_CIPHER* ccm_cipher(uint32_t key_len)
{
    switch (key_len) {
    case 16: return EVP_aes_128_ccm();
    case 24: return EVP_aes_192_ccm();
    case 32: return EVP_aes_256_ccm();
    default: return nullptr;
    }
}

}  // namespace

int aes_ccm_sign(const uint8_t* digest, uint32_t digest_len, const uint8_t* aad, uint32_t aad_len,
                 const uint8_t* key, uint32_t key_len, const uint8_t* iv, uint32_t iv_len, uint8_t* tag,
                 uint32_t tag_len, uint8_t* sig, uint32_t* sig_len)
{
    if (digest == nullptr || aad == nullptr || key == nullptr || iv == nullptr || sig == nullptr ||
        sig_len == nullptr || digest_len > INT_MAX || aad_len > INT_MAX)
        return -1;
    const EVP_CIPHER* cipher = ccm_cipher(key_len);
    if (cipher == nullptr) {
        printf("aes_ccm key_len:%d is not support.\n", static_cast<int>(key_len));
        return -1;
    }
    ossl_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1) return -1;
    // CCM accepts nonce and tag lengths only between choosing the cipher and loading the key and
    // IV, which is why initialisation is split in two.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv_len), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_len), nullptr) != 1) {
        printf("aes_ccm iv_len:%u tag_len:%u is not support.\n", static_cast<unsigned>(iv_len),
               static_cast<unsigned>(tag_len));
        return -1;
    }
    int out = 0;
    int last = 0;
    // CCM must know the message length before any AAD, so an update with null data passes
    // digest_len first; empty AAD skips its update.
    if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &out, nullptr, static_cast<int>(digest_len)) != 1 ||
        (aad_len > 0 && EVP_EncryptUpdate(ctx.get(), nullptr, &out, aad, static_cast<int>(aad_len)) != 1) ||
        EVP_EncryptUpdate(ctx.get(), sig, &out, digest, static_cast<int>(digest_len)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sig + out, &last) != 1)
        return -1;
    // The tag can only be read after the final call has completed the CCM computation.
    if (tag != nullptr && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len), tag) != 1)
        return -1;
    *sig_len = static_cast<uint32_t>(out + last);
    return 0;
}
