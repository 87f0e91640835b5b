// How sigx decides that its input is a public key rather than an image, on outside
// bytes. Whatever the answer, the begin marker it rests on must stand before the
// input's first zero byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/sigx_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!is_public_key_file(data, size)) return 0;
    static const char kBegin[] = "-----BEGIN PUBLIC KEY-----";
    const uint8_t* end = data + size;
    const uint8_t* begin = std::search(data, end, kBegin, kBegin + strlen(kBegin));
    if (begin == end || std::find(data, begin, 0) != begin) abort();
    return 0;
}
