// The combine command's header check of an input image, and the record it makes of an
// image that passes: the walk of the combined file reads that record back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/combine_images.h"
#include "image/pklt_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> image(data, data + size);
    if (!check_combine_input("input.bin", image).ok()) return 0;
    // Stored as it is, as routine none stores it, in a file of this one record.
    const uint32_t payload = static_cast<uint32_t>(size - PKLT_HEAD_SIZE);
    std::vector<uint8_t> file(image);
    pklt_write_head(file.data(), image.data(), COMBINE_ROUTINE_NONE, payload, payload, 0, PKLT_NO_RUN_ADDRESS);
    std::vector<pklt_record_t> records;
    if (!pklt_walk(file.data(), file.size(), 1, &records).ok() || records.size() != 1) abort();
    const pklt_record_t& r = records[0];
    if (r.plain_size != payload || r.stored_size != payload || memcmp(r.head, data, 16) != 0 ||
        (payload != 0 && memcmp(r.payload, data + PKLT_HEAD_SIZE, payload) != 0))
        abort();
    return 0;
}
