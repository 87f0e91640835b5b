// Byte helpers of the unit tests: text and hexadecimal forms, deterministic test data,
// slices and little-endian fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/bytes.h"
#include "app/le_bytes.h"

// Files, or a package's members, by name with their bytes.
using FileMap = std::map<std::string, Bytes>;

Bytes bytes_of(const std::string& text);
std::string hex_of(const Bytes& bytes);  // lower-case digits
Bytes from_hex(const std::string& hex);

// Deterministic pseudo-random bytes, different for each seed.
Bytes random_bytes(size_t len, uint32_t seed = 1);

// `n` bytes from `p`; `len` bytes of `data` from `offset` (empty when out of range).
Bytes slice(const uint8_t* p, size_t n);
Bytes slice(const Bytes& data, size_t offset, size_t len);
Bytes concat(Bytes a, const Bytes& b);

// Little-endian fields, read with the tool's own helpers: from a pointer, or at an
// offset of a byte vector.
inline uint16_t le16(const uint8_t* p) { return get_le16(p); }
inline uint32_t le32(const uint8_t* p) { return get_le32(p); }
inline uint64_t le64(const uint8_t* p) { return get_le64(p); }
inline uint16_t le16(const Bytes& b, size_t offset) { return get_le16(b.data() + offset); }
inline uint32_t le32(const Bytes& b, size_t offset) { return get_le32(b.data() + offset); }
