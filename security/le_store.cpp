/*
 * Writes a 32-bit value little-endian into 2, 4 or 8 bytes; other widths are refused.
 */
#include "security/le_store.h"

int store_value(uint8_t* out, uint32_t value, int width)
{
    if (width != 2 && width != 4 && width != 8) return -1;
    uint64_t wide = value;
    for (int i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(wide >> (8 * i));
    return 0;
}
