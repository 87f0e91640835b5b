/*
 * Builds and recognises the IMCP partition image, a 20-byte header followed by an LZO stream.
 * compress turns a buffer into that image in place. It keeps it only after check_stream has
 * decompressed the new stream and matched it byte for byte against a saved copy of the input; on
 * failure the copy is written back. compress and decompress both go through compress_init, so the
 * codec is set up by whichever runs first.
 */
#include "image/compressed_image.h"

#include <cstring>
#include <vector>

#include "app/byte_cursor.h"
#include "app/console.h"
#include "app/le_bytes.h"
#include "diffengine/lzo_codec.h"

namespace {

const char kImcpMagic[4] = {'I', 'M', 'C', 'P'};

}  // namespace

bool is_imcp_image(const uint8_t* data, size_t len)
{
    // True only when the first four bytes are the magic; the rest of the header is not examined.
    return ByteCursor(data, len).expect(kImcpMagic, sizeof(kImcpMagic));
}

Status imcp_read_header(const uint8_t* data, size_t len, imcp_header_t* header)
{
    ByteCursor in(data, len);
    if (!in.expect(kImcpMagic, sizeof(kImcpMagic))) return Status::failure(kResultFailed, "it has no IMCP magic");
    header->version = in.u32le();
    header->header_size = in.u32le();
    header->uncompressed_size = in.u32le();
    header->compressed_size = in.u32le();
    if (!in.ok()) return Status::failure(kResultFailed, "it is shorter than its compressed image header");
    // The stream must fit in the bytes after the 20-byte header: with 120 bytes in all, a
    // compressed size of 100 passes and 101 is refused. The stored header_size is not used to find
    // the stream.
    if (!in.has(header->compressed_size))
        return Status::failure(kResultFailed, "its compressed stream is longer than the image");
    return Status::success();
}

void imcp_write_header(uint8_t out[IMCP_HEADER_SIZE], uint32_t uncompressed_size, uint32_t compressed_size)
{
    memcpy(out, kImcpMagic, sizeof(kImcpMagic));
    put_le32(out + 4, IMCP_VERSION);
    put_le32(out + 8, IMCP_HEADER_SIZE);
    put_le32(out + 12, uncompressed_size);
    put_le32(out + 16, compressed_size);
}

// A failed initialisation is kept as well: every later call returns the same false without trying
// again.
bool compress_init()
{
    // The codec is initialised once per process, whoever compresses first.
    static const bool ready = decompress_fun_init() == 0;
    return ready;
}

bool check_is_compressed_img(const uint8_t* data, size_t len)
{
    if (is_imcp_image(data, len)) {
        TRACE_D("i am a compressed img");
        return true;
    }
    TRACE_D("i am not compressed img");
    return false;
}

// The check that `stream` decompresses to exactly the `plain_len` bytes at `plain`, as a
// step of `op` (compress checks its own stream; its trace carries its name).
static bool check_stream(const uint8_t* plain, uint32_t plain_len, const uint8_t* stream, uint32_t stream_len,
                         const char* op)
{
    if (plain == nullptr || stream == nullptr || !compress_init()) return false;
    // The output room follows the codec's own rule for plain_len and may exceed it; out_size
    // reports how many bytes were actually produced.
    std::vector<uint8_t> room(get_decompress_buf_size(plain_len), 0);
    decompress_buf_t job = {stream, stream_len, room.data(), plain_len, room.size()};
    if (decompress_fun_ram(&job) != 0) {
        MSG_ERROR("Decompress failed.");
        return false;
    }
    if (job.out_size != plain_len) {
        MSG_ERROR("Decompress cmp size wrong, %ld, %d", static_cast<long>(job.out_size), static_cast<int>(plain_len));
        return false;
    }
    if (memcmp(room.data(), plain, plain_len) != 0) {
        MSG_ERROR("Decompress check error");
        return false;
    }
    TRACE_D_IN(op, "decompress check ok");
    return true;
}

bool decompress(const uint8_t* plain, uint32_t plain_len, const uint8_t* stream, uint32_t stream_len)
{
    return check_stream(plain, plain_len, stream, stream_len, __func__);
}

bool compress(uint8_t* buf, uint32_t in_len, uint32_t buf_size, uint32_t* out_len)
{
    TRACE_D("compress,data_in_len:%d, data_in_buf_size:%d", static_cast<int>(in_len), static_cast<int>(buf_size));
    if (buf == nullptr || in_len == 0 || buf_size == 0 || out_len == nullptr) {
        MSG_ERROR("Invalid argument.");
        return false;
    }
    if (!compress_init()) return false;
    // The codec writes its stream over `buf`, so this copy is both the reference for the check and
    // what is restored on failure.
    std::vector<uint8_t> original(buf, buf + in_len);
    // The stream may be no longer than the image, so the codec gets the image's length as room.
    uint64_t stream_len = 0;
    if (compress_fun_ram(buf, in_len, in_len, &stream_len) != 0) return false;
    if (IMCP_HEADER_SIZE + stream_len > buf_size ||
        !check_stream(original.data(), in_len, buf, static_cast<uint32_t>(stream_len), __func__)) {
        memcpy(buf, original.data(), in_len);
        return false;
    }
    // The stream moves up by the header's 20 bytes into overlapping memory, hence memmove; the fit
    // was checked above. For 1000 input bytes and a 600-byte stream, buf_size must be at least
    // 620, out_len becomes 620 and the ratio 0.40.
    memmove(buf + IMCP_HEADER_SIZE, buf, static_cast<size_t>(stream_len));
    imcp_write_header(buf, in_len, static_cast<uint32_t>(stream_len));
    *out_len = IMCP_HEADER_SIZE + static_cast<uint32_t>(stream_len);
    MSG_OK("compress#in_len:%.2f,out_len:%.2f,ratio:%.2f", static_cast<double>(in_len),
           static_cast<double>(stream_len), static_cast<double>(in_len - stream_len) / in_len);
    return true;
}
