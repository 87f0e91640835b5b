// PACK container headers of both forms from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "image/pack_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pack_container_t pack;
    if (!read_pack_container(data, size, &pack).ok()) return 0;
    // Every image the reader accepted lies inside the input.
    volatile uint8_t sink = 0;
    for (const pack_img_info_t& img : pack.images) {
        if (img.size != 0) sink = sink + data[img.offset] + data[img.offset + img.size - 1];
    }
    return 0;
}
