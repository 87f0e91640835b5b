// The one way the tool reads bytes it did not write itself (files, packages,
// images, patches, replies of peers): a cursor over a byte span in which every
// read is bounds-checked. The first read that does not fit makes the cursor
// failed for good; later reads return zero and move nothing, so a parser can read
// a whole record and test ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}
    explicit ByteCursor(const std::vector<uint8_t>& bytes) : ByteCursor(bytes.data(), bytes.size()) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ == size_; }
    // Everything of the span, independent of the position.
    const uint8_t* data() const { return data_; }

    uint8_t u8();
    uint16_t u16le();
    uint32_t u32le();
    uint64_t u64le();

    // The next n bytes, or null (and failed) when fewer remain.
    const uint8_t* take(size_t n);
    // Copies the next n bytes into out; false (and failed) when fewer remain.
    bool copy(void* out, size_t n);
    // The next n bytes as text (a fixed-width name field: cut at its first NUL).
    std::string text(size_t n);
    // Reads the next n bytes and compares them with `bytes` (a magic, a marker): a
    // mismatch fails the cursor as a short read does. Probe with a copy of the cursor.
    bool expect(const void* bytes, size_t n);
    bool skip(size_t n);
    // Moves to an absolute position within the span.
    bool seek(size_t pos);
    // A cursor over the next n bytes; this cursor moves past them. A failed
    // cursor when fewer remain.
    ByteCursor sub(size_t n);
    // True when at least n bytes remain; does not fail the cursor.
    bool has(size_t n) const { return ok_ && n <= size_ - pos_; }

    static constexpr size_t npos = static_cast<size_t>(-1);
    // How many bytes lie between the position and the next occurrence of the n `bytes`
    // (a line end, a separator), or npos when none follows; neither moves nor fails
    // the cursor. npos on a failed cursor.
    size_t find(const void* bytes, size_t n) const;

private:
    const uint8_t* fetch(size_t n);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};
