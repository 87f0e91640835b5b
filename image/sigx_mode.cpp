/*
 * Decides whether an input file is a PEM public key by searching its text for the begin marker
 * and, after it, the end marker.
 */
#include "image/sigx_mode.h"

#include <cstring>
#include <string>

#include "app/byte_cursor.h"

namespace {

const char kPemBegin[] = "-----BEGIN PUBLIC KEY-----";
const char kPemEnd[] = "-----END PUBLIC KEY-----";

}  // namespace

bool is_public_key_file(const uint8_t* data, size_t len)
{
    ByteCursor in(data, len);
    const std::string text = in.text(len);
    size_t begin = text.find(kPemBegin);
    // The end marker is searched for only from just past the begin marker, so an end marker placed
    // before the begin marker does not count.
    return begin != std::string::npos && text.find(kPemEnd, begin + strlen(kPemBegin)) != std::string::npos;
}
