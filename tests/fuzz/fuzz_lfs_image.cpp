// A littlefs image as a device or an attacker may hand it over, listed and then
// unpacked into a scratch directory. Bits 0-1 of the first byte pick the block size
// (128, 256, 512 or 1024); with bit 2 set every commit checksum is made to match
// first, so that mutated tags get past the checksums to the code that replays them.
// The rest is the image. Nothing may be read outside the image or written outside the
// scratch directory, and no walk may run forever.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/le_bytes.h"
#include "fsimage/lfs_disk.h"
#include "fsimage/lfs_image_tool.h"
#include "support.h"

namespace {

const size_t kMaxImage = 256 * 1024;

// Rewrites the checksum of every commit of every block to the one its bytes give.
void match_checksums(std::vector<uint8_t>& image, uint32_t block_size)
{
    for (size_t base = 0; base + block_size <= image.size(); base += block_size) {
        uint8_t* block = &image[base];
        uint32_t crc = lfs_crc(0xFFFFFFFF, block, 4);
        uint32_t prev = 0xFFFFFFFF;
        for (size_t off = 4; off + 4 <= block_size;) {
            const uint32_t tag = get_be32(block + off) ^ prev;
            const size_t dsize = lfs_tag_dsize(tag);
            if ((tag & 0x80000000u) || off + dsize > block_size) break;
            crc = lfs_crc(crc, block + off, 4);
            if (lfs_tag_is_crc(tag)) {
                if (dsize < 8) break;
                put_le32(block + off + 4, crc);
                prev = tag ^ ((lfs_tag_chunk(tag) & 1u) << 31);
                crc = 0xFFFFFFFF;
            } else {
                crc = lfs_crc(crc, block + off + 4, dsize - 4);
                prev = tag;
            }
            off += dsize;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxImage + 1) return 0;
    const uint32_t block_size = 128u << (data[0] & 3);
    std::vector<uint8_t> image(data + 1, data + size);
    if (data[0] & 4) match_checksums(image, block_size);
    ListLfsImageBytes(image, block_size);
    const fuzz::ScratchDir scratch;
    UnpackLfsImageBytes(image, block_size, scratch.path() + "/out");
    return 0;
}
