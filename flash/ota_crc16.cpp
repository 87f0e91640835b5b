/*
 * Table-driven CRC-16 whose 256-entry table is built at compile time from the reflected polynomial
 * 0xA001.
 */
#include "flash/ota_crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t value = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = make_table();

}  // namespace

uint16_t ota_crc16(uint16_t crc, const uint8_t* data, size_t length)
{
    // One table lookup per byte; passing an earlier result as crc continues it, so data can be
    // checked in parts.
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}
