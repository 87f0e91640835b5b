// The layout check the ext4 command runs on an image before libext2fs sees it, alone
// and in memory, so that it is fuzzed thousands of times faster than through the whole
// image. The first 4 bytes are the size the image claims, in KiB (at most 256 MiB);
// the rest are the image's first bytes, and what they do not hold reads as zeros, as
// in a sparse file. The superblock is read against that size, then every descriptor
// block where it places them. No read may fall outside the image, and no count from
// the superblock may make the check run without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/le_bytes.h"
#include "fsimage/ext4_geometry.h"

namespace {

const uint64_t kMaxKib = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint64_t image_size = std::min<uint64_t>(get_le32(data), kMaxKib) * 1024;
    const uint8_t* held = data + 4;
    const uint64_t held_size = size - 4;
    ext4_check_layout(image_size, [&](uint64_t offset, Bytes& out) {
        if (offset > image_size || out.size() > image_size - offset) return false;
        std::fill(out.begin(), out.end(), 0);
        if (offset < held_size) {
            memcpy(out.data(), held + offset, static_cast<size_t>(std::min<uint64_t>(out.size(), held_size - offset)));
        }
        return true;
    });
    return 0;
}
