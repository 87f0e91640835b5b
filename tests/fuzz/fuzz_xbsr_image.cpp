// A partition image with (or without) its XBSR signature block: verified, its block
// removed where the partition is not to be signed, and signed with the built-in key
// where it is. An image the signer changed must verify afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support.h"
#include "image/image_package.h"
#include "image/partition_signing.h"
#include "image/partition_verify.h"
#include "image/xbsr_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> input(data, data + size);
    signed_region_t region;
    locate_signed_region(input, &region);

    ImagePackage package;
    if (!fuzz::load_partition_package(package, data, size)) return 0;
    ImgRSAVerify(package, {"app"});
    PartitionInfo raw;
    if (package.getPartition("raw", raw)) rebuildPartitionImgs(package, {{raw}, "", ""});
    if (!SignImagesInZip(package, {"def_otp", "app", "", ""})) return 0;
    std::vector<uint8_t> signed_image;
    package.getFile("app.bin", signed_image);
    if (signed_image != input && !ImgRSAVerify(package, {"app"})) __builtin_trap();
    return 0;
}
