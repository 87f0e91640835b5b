// The bytes the littlefs tool's block device works on: an image of its own while one
// is made, or an image file (or bytes a caller holds) read where they lie, so that a
// listing or an unpacking never copies the image.
#pragma once

#include <cstddef>
#include <cstdint>

class LfsImageBuffer {
public:
    LfsImageBuffer() = default;
    ~LfsImageBuffer() { release(); }
    LfsImageBuffer(const LfsImageBuffer&) = delete;
    LfsImageBuffer& operator=(const LfsImageBuffer&) = delete;

    // `size` writable bytes of its own, their contents undefined: the image writer
    // writes every block. False when memory runs short.
    bool allocate(size_t size);
    // The first `size` bytes of an open file (which holds at least that many), mapped
    // read-only; where the file cannot be mapped, read into bytes of its own. False when
    // neither works.
    bool map_file(int fd, size_t size);
    // Bytes the caller keeps alive while they are used, read-only.
    void view(const uint8_t* bytes, size_t size);
    void release();

    const uint8_t* data() const { return data_; }
    uint8_t* writable() const { return writable_; }  // null when read-only
    size_t size() const { return size_; }

private:
    bool read_file(int fd, size_t size);

    const uint8_t* data_ = nullptr;
    uint8_t* writable_ = nullptr;
    size_t size_ = 0;
    void* mapped_ = nullptr;  // of its own or of the file; null for a view
};
