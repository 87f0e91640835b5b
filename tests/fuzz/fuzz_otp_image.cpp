// An OTP image, given plain and encrypted here as the file cipher leaves it: loaded
// (with its "def_otp" pointer entry), an entry added, replaced and removed, saved.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/kp_crypt.h"
#include "security/otp_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    std::vector<uint8_t> file(size + 16);
    uint32_t file_len = 0;
    if (kp_crypt(1, data, static_cast<uint32_t>(size), file.data(), static_cast<uint32_t>(file.size()), &file_len) !=
        kResultOk)
        return 0;
    otp_t otp;
    if (init_otp(&otp, file.data(), static_cast<int>(file_len)) == kResultOk) {
        const uint8_t digest[32] = {0xAB};
        otp_item_t hash = {"roothash", OTP_SHA256, digest, sizeof(digest)};
        add_public_key(&otp, &hash);
        add_public_key(&otp, &hash);
        otp_item_t point = {"def_otp", OTP_POINT, digest, 4};
        add_public_key(&otp, &point);
        remove_public_key(&otp, "roothash");
        get_rsa_key_offset(&otp);
        save_otp(&otp);
    }
    free_otp(&otp);
    return 0;
}
