// The check value that follows every OTA piece on the serial line.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/ARC (polynomial 0x8005 reflected, no final exclusive-or) continued from
// crc; a start of 0 gives the standard value.
uint16_t ota_crc16(uint16_t crc, const uint8_t* data, size_t length);
