/*
 * Reads an untrusted byte span through one private gate, fetch, which checks has(n), marks the
 * cursor failed on the first short read and otherwise moves pos_ past the bytes it hands out. The
 * typed readers, take, copy, text, expect, skip and sub are all thin wrappers that return zero,
 * null, false or a failed cursor when fetch refuses. Since has() is false once ok_ is false, a
 * failed cursor refuses every later read, seek included. find alone reads without moving or
 * failing.
 */
#include "app/byte_cursor.h"

#include <algorithm>
#include <cstring>

#include "app/le_bytes.h"

// has(n) compares n with size_ - pos_ instead of adding pos_ + n, so a huge n cannot wrap around
// and pass.
const uint8_t* ByteCursor::fetch(size_t n)
{
    if (!has(n)) {
        ok_ = false;
        return nullptr;
    }
    // An empty read of an empty span still succeeds, so it must not look like a failure.
    static const uint8_t empty = 0;
    const uint8_t* p = data_ ? data_ + pos_ : &empty;
    pos_ += n;
    return p;
}

uint8_t ByteCursor::u8()
{
    const uint8_t* p = fetch(1);
    return p ? p[0] : 0;
}

uint16_t ByteCursor::u16le()
{
    const uint8_t* p = fetch(2);
    return p ? get_le16(p) : 0;
}

uint32_t ByteCursor::u32le()
{
    const uint8_t* p = fetch(4);
    return p ? get_le32(p) : 0;
}

uint64_t ByteCursor::u64le()
{
    const uint8_t* p = fetch(8);
    return p ? get_le64(p) : 0;
}

const uint8_t* ByteCursor::take(size_t n)
{
    return fetch(n);
}

bool ByteCursor::copy(void* out, size_t n)
{
    const uint8_t* p = fetch(n);
    if (!p) return false;
    if (n) memcpy(out, p, n);
    return true;
}

std::string ByteCursor::text(size_t n)
{
    const uint8_t* p = fetch(n);
    if (!p) return std::string();
    // The cursor still moves the full n: for "ab\0c" with n = 4 the result is "ab" and pos_
    // advances by 4.
    const void* nul = memchr(p, 0, n);
    size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool ByteCursor::expect(const void* bytes, size_t n)
{
    const uint8_t* p = fetch(n);
    if (p == nullptr) return false;
    // A mismatch still consumes the n bytes. Once ok_ is false it stays false, so the return value
    // reflects this comparison and every earlier read.
    if (n != 0 && memcmp(p, bytes, n) != 0) ok_ = false;
    return ok_;
}

bool ByteCursor::skip(size_t n)
{
    return fetch(n) != nullptr;
}

bool ByteCursor::seek(size_t pos)
{
    // pos == size_ is allowed (at end); a position past the end fails the cursor just as a short
    // read does.
    if (!ok_ || pos > size_) {
        ok_ = false;
        return false;
    }
    pos_ = pos;
    return true;
}

ByteCursor ByteCursor::sub(size_t n)
{
    const uint8_t* p = fetch(n);
    if (!p) {
        ByteCursor failed;
        failed.ok_ = false;
        return failed;
    }
    // The new cursor starts at position 0 of the slice and shares its bytes; nothing is copied.
    return ByteCursor(p, n);
}

size_t ByteCursor::find(const void* bytes, size_t n) const
{
    if (!ok_) return npos;
    // An empty needle matches at once, at distance 0; an empty span (data_ null) with a real
    // needle has no match.
    if (n == 0) return 0;
    if (!data_) return npos;
    const uint8_t* from = data_ + pos_;
    const uint8_t* end = data_ + size_;
    const uint8_t* needle = static_cast<const uint8_t*>(bytes);
    const uint8_t* at = std::search(from, end, needle, needle + n);
    // The distance is counted from the current position, not from the start of the span.
    return at == end ? npos : static_cast<size_t>(at - from);
}
