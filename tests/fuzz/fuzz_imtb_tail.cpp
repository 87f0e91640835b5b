// The image manifest bytes an update takes its tail from: the tail read, and the room
// of a one-image update that carries it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/fota_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imtb_tail_t tail;
    Status read = read_imtb_tail(data, size, &tail);
    if (read && tail.length > sizeof(tail.bytes)) abort();
    fota_img_t record = {};
    record.payload_size = 100;
    ota_img_request_t request;
    request.records = &record;
    request.count = 1;
    request.alignment = 4096;
    request.image_manifest = data;
    request.image_manifest_size = size;
    uint64_t room = 0;
    Status planned = fota_package_room(request, &room);
    if (planned.ok() != read.ok() || (planned && room != 4096 + 100 + 256 + 64 + tail.length)) abort();
    return 0;
}
