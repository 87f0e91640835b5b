// The signing service's URL as the client splits it: scheme, host (an IPv6 literal
// with its zone), port and path. What it accepts goes into the request's head and the
// address lookup, so it must hold no blank or control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "security/http_client.h"

namespace {

bool is_plain(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The URL arrives as C text: it ends at its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    http_url_t url;
    if (!http_parse_url(text.c_str(), &url)) return 0;
    if (url.host.empty() || url.host.size() > HTTP_MAX_HOST || url.port == 0 || url.path.empty() || url.path[0] != '/' ||
        !is_plain(url.host) || !is_plain(url.path))
        __builtin_trap();
    return 0;
}
