/*
 * Wraps LZO1Z. Compression runs at the 999 level into a scratch buffer, and the result is copied
 * only when it fits the room left; decompression uses the safe decoder with bounded output. An
 * lzo_memory_t carries a work area, allocated on first use, and a scratch buffer that callers
 * reuse across calls. When none is given, a local one lasts for one call.
 */
#include "diffengine/lzo_codec.h"

#include <lzo/lzo1z.h>
#include <lzo/lzoconf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "diffengine/diff_common.h"
#include "diffengine/diff_log.h"

static const size_t kWorkAreaSize = 0x70000;

int compress_fun_init()
{
    return lzo_init() == LZO_E_OK ? kDiffOk : kDiffFail;
}

int decompress_fun_init()
{
    return lzo_init() == LZO_E_OK ? kDiffOk : kDiffFail;
}

int compress_fun(const uint8_t* in, uint64_t in_len, uint8_t* out, uint64_t* out_len, lzo_memory_t* mem)
{
    // Lengths beyond 32 bits are refused before the cast to lzo_uint.
    if (in_len > 0xFFFFFFFFull) return kDiffFail;
    lzo_memory_t own;
    if (!mem) mem = &own;
    // Zeroed by the system as it maps the pages: only those the compressor touches cost.
    if (!mem->work) mem->work.reset(static_cast<uint8_t*>(calloc(kWorkAreaSize, 1)));
    if (!mem->work) return kDiffFail;
    lzo_uint produced = 0;
    int rc = lzo1z_999_compress(in, static_cast<lzo_uint>(in_len), out, &produced, mem->work.get());
    if (rc != LZO_E_OK) return kDiffFail;
    *out_len = produced;
    return kDiffOk;
}

int compress_to_scratch(const uint8_t* buf, uint64_t len, lzo_memory_t* mem, lzo_scratch_t* out, uint64_t* produced)
{
    // For example, a 4000-byte input needs a 9000-byte scratch. The buffer is reallocated only
    // when a larger one is needed.
    const uint64_t need = 2 * len + 1000;
    if (out->size < need) {
        // Left unset: the compressor writes what it produces, and only those pages count.
        out->bytes.reset(new (std::nothrow) uint8_t[need]);
        out->size = out->bytes ? need : 0;
    }
    if (!out->bytes) {
        DIFF_LOG_E("mem out compress_fun_ram buf_cpe:%d,in_len:%d\r\n", static_cast<int>(need), static_cast<int>(len));
        return kDiffFail;
    }
    return compress_fun(buf, len, out->bytes.get(), produced, mem);
}

int place_compressed(uint8_t* dst, uint64_t produced, uint64_t room, const lzo_scratch_t& from)
{
    if (produced > room) {
        DIFF_LOG_E("e compress fun ram in_buf_size:%d <  len_cpe:%d\r\n", static_cast<int>(room),
                   static_cast<int>(produced));
        DIFF_LINE_E("patchfile size larger than newfile size\r");
        return kDiffErrNoFit;
    }
    memcpy(dst, from.bytes.get(), produced);
    return kDiffOk;
}

int compress_fun_ram(uint8_t* buf, uint64_t len, uint64_t room, uint64_t* out_len, lzo_memory_t* mem)
{
    lzo_memory_t own;
    if (!mem) mem = &own;
    uint64_t produced = 0;
    int rc = compress_to_scratch(buf, len, mem, &mem->scratch, &produced);
    // The result is copied back over the input buffer only if it fits `room`. On kDiffErrNoFit the
    // input is left as it was.
    if (rc == kDiffOk) rc = place_compressed(buf, produced, room, mem->scratch);
    if (rc == kDiffOk) *out_len = produced;
    return rc;
}

uint64_t get_decompress_buf_size(uint64_t n)
{
    // Required output room for n bytes: for example, 1600 gives 1600+100+67 = 1767.
    return n + n / 16 + 67;
}

int decompress_fun_ram(decompress_buf_t* d)
{
    // The output must hold the expected length plus this margin, or nothing is decoded.
    if (d->out_size < d->out_len || d->out_size < get_decompress_buf_size(d->out_len)) return kDiffFail;
    if (d->in_len > 0xFFFFFFFFull) return kDiffFail;
    // This starts as the output capacity, clamped to 32 bits, and on return holds the bytes
    // actually written.
    lzo_uint produced = static_cast<lzo_uint>(d->out_size > 0xFFFFFFFFull ? 0xFFFFFFFFull : d->out_size);
    int rc = lzo1z_decompress_safe(d->in_buf, static_cast<lzo_uint>(d->in_len), d->out_buf, &produced, nullptr);
    if (rc != LZO_E_OK) return kDiffFail;
    // Output shorter than the expected length fails even when the decoder itself succeeded.
    if (produced < d->out_len) return kDiffFail;
    d->out_size = produced;
    return kDiffOk;
}
