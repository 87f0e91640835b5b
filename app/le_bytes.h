// Fixed-width fields of the tool's binary layouts, little- or big-endian,
// independent of the host's byte order. Writers use these directly; readers of
// outside bytes go through ByteCursor (app/byte_cursor.h), which is built on them.
#pragma once

#include <cstdint>

inline uint16_t get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get_le64(const uint8_t* p)
{
    return static_cast<uint64_t>(get_le32(p)) | static_cast<uint64_t>(get_le32(p + 4)) << 32;
}

inline uint32_t get_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_le32(uint8_t* p, uint32_t v)
{
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

inline void put_le64(uint8_t* p, uint64_t v)
{
    put_le32(p, static_cast<uint32_t>(v));
    put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void put_be16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put_be32(uint8_t* p, uint32_t v)
{
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

// Stores `value` little-endian in `width` bytes: 2 keeps the low 16 bits, 4 the value,
// 8 the value zero-extended. Returns 0, or -1 for any other width.
inline int store_value(uint8_t* out, uint32_t value, int width)
{
    switch (width) {
    case 2:
        put_le16(out, value);
        return 0;
    case 4:
        put_le32(out, value);
        return 0;
    case 8:
        put_le64(out, value);
        return 0;
    default:
        return -1;
    }
}
