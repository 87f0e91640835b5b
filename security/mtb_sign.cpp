/*
 * Computes the manifest digests and signs data either locally with RSA or through the network
 * signing service. mtb_sign checks its pointers, then chooses sign_through_net or rsa_sign by its
 * flag. mtb_digest wraps calc_digest for SHA-1 and SHA-256 only.
 */
#include "security/mtb_sign.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/net_sign.h"
#include "security/rsa.h"

void mtb_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len)
{
    // For other types out_len is not touched, so a caller that sets it to 0 beforehand can see
    // that nothing was computed.
    if (digest_type != DIGEST_SHA1 && digest_type != DIGEST_SHA256) return;
    uint32_t produced = 0;
    // out_len is written only when calc_digest succeeds.
    if (calc_digest(digest_type, data, len, out, &produced) == 0) *out_len = produced;
}

static int sign_through_net(const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
                            uint8_t* sig, uint32_t sig_capacity, uint32_t* sig_len)
{
    printf("ZVTB I signaure with net ... \r\n");
    // The key bytes are read as text up to the first NUL or key_len, whichever comes first, so a
    // serial number works with or without a terminator.
    std::string key_sn(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), key_len));
    uint8_t buf[512];
    int n = net_sign(data, static_cast<int>(data_len), key_sn.c_str(), buf, sizeof(buf));
    // Only 128- or 256-byte results are taken, and only if they fit the caller's buffer. A
    // negative or other count is refused without copying.
    if ((n != 128 && n != 256) || static_cast<uint32_t>(n) > sig_capacity) {
        printf("ZVTB E net signed data len error:%d \r\n", n);
        return -1;
    }
    printf("ZVTB I signaure successfully...[%d] \r\n", n);
    memcpy(sig, buf, static_cast<size_t>(n));
    *sig_len = static_cast<uint32_t>(n);
    return 0;
}

int mtb_sign(int, int signature_type, const uint8_t* key, uint32_t key_len, const uint8_t* data, uint32_t data_len,
             uint8_t* sig, uint32_t sig_capacity, uint32_t* sig_len, bool through_net)
{
    // Sizes are printed before the pointers are checked.
    printf("ZVTB I key_size:%d,src_size:%d \r\n", static_cast<int>(key_len), static_cast<int>(data_len));
    if (key == nullptr || data == nullptr || sig == nullptr || sig_len == nullptr) return -1;
    // On the network path signature_type is not passed on; the service decides the signature.
    if (through_net) return sign_through_net(key, key_len, data, data_len, sig, sig_capacity, sig_len);
    if (rsa_sign(signature_type, key, key_len, data, data_len, sig, sig_capacity, sig_len) == 0) return 0;
    printf("ZVTB E e mbed_signature \r\n");
    return -1;
}
