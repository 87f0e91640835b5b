// Re-signing on outside bytes: the input is an image as the sigx command reads it. The
// reader must find the body within the input or refuse it; the writer then lays out
// (and encrypts) the version-2 image without a key, stopping before any signature.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/crypto_types.h"
#include "security/signed_image_reader.h"
#include "security/signed_image_v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    signed_image_view_t view;
    if (read_signed_image(data, size, &view)) {
        // Every body byte must lie within the input.
        volatile uint32_t sum = 0;
        for (size_t i = 0; i < view.body_len; i++) sum = sum + view.body[i];
    }
    if (size == 0 || size > 1 << 20) return 0;
    static const uint8_t aes_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const std::vector<uint8_t> next_key(64, 0x5A);
    std::vector<uint8_t> out(sign_image_v2_max_size(static_cast<int>(size)));
    int out_len = 0;
    image_v2_request_t req;
    req.key.digest_type = DIGEST_SHA256;
    req.key.signature_type = SIGNATURE_RSA2048;
    req.next = {DIGEST_SHA1, SIGNATURE_RSA1024, nullptr, 0, next_key.data(), static_cast<uint32_t>(next_key.size())};
    req.encryption = {ENCRYPTION_AES_128_CBC, aes_key, sizeof(aes_key)};
    req.head_version = 2;
    req.image_version = 1;
    req.pubkey_mode = size % 2 == 1;
    sign_image_v2(data, static_cast<int>(size), req, out.data(), out.size(), &out_len);
    return 0;
}
