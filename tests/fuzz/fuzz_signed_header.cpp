// An image behind the version-1 signed header: its pieces located, verified, re-signed
// without a key (the old header's body taken over), and signed in header mode with the
// built-in key. An image the signer changed must verify afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support.h"
#include "image/image_package.h"
#include "image/partition_signing.h"
#include "image/partition_verify.h"
#include "security/signed_image_v1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024) return 0;
    const std::vector<uint8_t> input(data, data + size);
    img_signed_view_t view;
    img_read_signed(data, size, &view);

    if (size > 0) {
        std::vector<uint8_t> out(sign_image_v1_max_size(static_cast<int>(size), 0));
        int out_len = 0;
        image_v1_request_t unsigned_image;
        unsigned_image.head_version = 1;
        unsigned_image.image_version = 1;
        sign_image_v1(data, static_cast<int>(size), unsigned_image, out.data(), out.size(), &out_len);
    }

    ImagePackage package;
    if (!fuzz::load_partition_package(package, data, size)) return 0;
    ImgRSAVerify(package, {"app"});
    if (!SignImagesInZip(package, {"def_otp", "app", "1", "1"})) return 0;
    std::vector<uint8_t> signed_image;
    package.getFile("app.bin", signed_image);
    if (signed_image != input && !ImgRSAVerify(package, {"app"})) __builtin_trap();
    return 0;
}
