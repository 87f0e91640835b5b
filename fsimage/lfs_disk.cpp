/*
 * Implements the format's checksum on top of zlib's crc32, and the order in which entry names are
 * compared.
 */
#include "fsimage/lfs_disk.h"

#include <zlib.h>

#include <climits>
#include <cstring>

uint32_t lfs_crc(uint32_t crc, const void* data, size_t size)
{
    // zlib inverts on entry and on exit; inverting around it leaves the bare register.
    uLong state = ~crc & 0xFFFFFFFFu;
    const Bytef* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // crc32 takes a uInt length, so larger inputs are fed in pieces.
        uInt chunk = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
        state = crc32(state, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return ~static_cast<uint32_t>(state);
}

int lfs_name_compare(const char* a, size_t a_len, const char* b, size_t b_len)
{
    const size_t common = a_len < b_len ? a_len : b_len;
    const int order = common ? memcmp(a, b, common) : 0;
    if (order != 0) return order;
    if (a_len == b_len) return 0;
    // With "ab" against "abc", the common bytes match, so the result is 1 and "abc" sorts first.
    return a_len > b_len ? -1 : 1;
}
