// A compressed partition image: its header read and its LZO1Z stream decompressed to
// the size the header declares; and the input compressed into one. Whatever decodes
// must pass the package's own decompression check, and whatever the compressor writes
// must read back as the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "diffengine/lzo_codec.h"
#include "image/compressed_image.h"
#include "image/xbsr_block.h"

namespace {

// Room a caller grants a declared size; a partition image is never larger.
const uint32_t kMaxPlain = 1024 * 1024;

void decode(const uint8_t* data, size_t size)
{
    imcp_header_t header;
    if (!imcp_read_header(data, size, &header) || header.uncompressed_size > kMaxPlain) return;
    const uint8_t* stream = data + IMCP_HEADER_SIZE;
    std::vector<uint8_t> plain(get_decompress_buf_size(header.uncompressed_size));
    decompress_buf_t job = {stream, header.compressed_size, plain.data(), header.uncompressed_size, plain.size()};
    if (!compress_init() || decompress_fun_ram(&job) != 0 || job.out_size != header.uncompressed_size)
        return;
    if (!decompress(plain.data(), header.uncompressed_size, stream, header.compressed_size))
        __builtin_trap();
}

void encode(const uint8_t* data, size_t size)
{
    if (size == 0 || size > kMaxPlain) return;
    std::vector<uint8_t> buf(data, data + size);
    uint32_t out_len = 0;
    if (!compress(buf.data(), static_cast<uint32_t>(size), static_cast<uint32_t>(size), &out_len)) {
        if (memcmp(buf.data(), data, size) != 0) __builtin_trap();  // a failed compression changes nothing
        return;
    }
    imcp_header_t header;
    if (!imcp_read_header(buf.data(), out_len, &header) || header.uncompressed_size != size ||
        !decompress(data, static_cast<uint32_t>(size), buf.data() + IMCP_HEADER_SIZE,
                                  header.compressed_size))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_is_compressed_img(data, size);
    signed_region_t region;
    locate_signed_region(std::vector<uint8_t>(data, data + size), &region);
    decode(data, size);
    encode(data, size);
    return 0;
}
