// Combined image files walked record by record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pklt_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<pklt_record_t> records;
    if (!pklt_walk(data, size, 64, &records).ok()) return 0;
    // Every record's header and payload the walk accepted lie inside the input.
    volatile uint8_t sink = 0;
    for (const pklt_record_t& r : records) {
        sink = sink + r.head[PKLT_HEAD_SIZE - 1];
        if (r.stored_size != 0) sink = sink + r.payload[r.stored_size - 1];
    }
    return 0;
}
