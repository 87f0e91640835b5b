// The signing service's reply as the client's reader takes it apart: status line,
// headers, and a body framed by its length, by chunks or by the end of the stream. The
// reader is called again on every read, so a reply complete in its first part must stay
// the same reply when more bytes follow it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "security/http_client.h"

namespace {

void check(const http_reply_t& reply)
{
    if (reply.status < 100 || reply.status > 999 || reply.body.size() > HTTP_MAX_BODY) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    http_reply_t whole;
    for (bool ended : {false, true})
        if (http_parse_response(raw, ended, &whole) == 1) check(whole);
    // Where the first read ends, chosen by the input's last byte.
    const size_t cut = size == 0 ? 0 : data[size - 1] * size / 256;
    http_reply_t first;
    if (http_parse_response(raw.substr(0, cut), false, &first) == 1) {
        http_reply_t all;
        if (http_parse_response(raw, false, &all) != 1 || all.status != first.status || all.body != first.body)
            __builtin_trap();
    }
    return 0;
}
