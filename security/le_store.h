// Little-endian stores of the fixed-width fields of the manifest records.
#pragma once

#include <cstdint>

// Stores `value` little-endian in `width` bytes: 2 keeps the low 16 bits, 4 the value,
// 8 the value zero-extended. Returns 0, or -1 for any other width.
int store_value(uint8_t* out, uint32_t value, int width);
