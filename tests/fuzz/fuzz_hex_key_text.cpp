// The key files of sig and sigx (-enk) on outside bytes: a key is read or refused, and
// a key read is half as long as the text before its trailing white space.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/hex_key_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t key[HEX_KEY_TEXT_MAX];
    int key_len = -1;
    Status read = read_hex_key_text(data, size, key, &key_len);
    if (!read) {
        if (key_len != 0) abort();
        return 0;
    }
    size_t text_len = size;
    while (text_len > 0 && isspace(data[text_len - 1])) --text_len;
    if (key_len <= 0 || static_cast<size_t>(key_len) * 2 != text_len) abort();
    return 0;
}
