// Headerless packs walked by their size words; the first byte picks the image count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pack_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t count = data[0] % 16 + 1;
    std::vector<plain_pack_item_t> items;
    if (!read_plain_pack(data + 1, size - 1, count, &items).ok()) return 0;
    volatile uint8_t sink = 0;
    for (const plain_pack_item_t& item : items) sink = sink + data[1 + item.offset + item.size - 1];
    return 0;
}
