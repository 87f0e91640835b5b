/*
 * Builds byte vectors for the tests from text, hexadecimal, seeded random data, slices and
 * concatenation.
 */
#include "unit/support/bytes.h"

#include <random>

Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string hex_of(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Bytes from_hex(const std::string& hex)
{
    Bytes out;
    // Reads two digits at a time, so an odd trailing digit is dropped: "abc" gives {0xab}.
    // std::stoi throws on a pair it cannot read.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes random_bytes(size_t len, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(len);
    // Keeps only the low byte of each 32-bit draw, so a seed always yields the same bytes.
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes slice(const uint8_t* p, size_t n)
{
    return Bytes(p, p + n);
}

Bytes slice(const Bytes& data, size_t offset, size_t len)
{
    // Compares len with the room left after offset instead of computing offset + len, so a huge
    // len cannot wrap around and pass the check.
    if (offset > data.size() || len > data.size() - offset) return Bytes();
    return Bytes(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + len));
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
