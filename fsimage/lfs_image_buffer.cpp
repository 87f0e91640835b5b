#include "fsimage/lfs_image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "app/interrupt_cleanup.h"

bool LfsImageBuffer::allocate(size_t size)
{
    release();
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
    // Each block is written once, so the cost of the buffer is that of its page faults:
    // huge pages take one per 2 MiB instead of one per 4 KiB.
    madvise(at, size, MADV_HUGEPAGE);
    mapped_ = at;
    data_ = writable_ = static_cast<uint8_t*>(at);
    size_ = size;
    return true;
}

bool LfsImageBuffer::map_file(int fd, size_t size)
{
    release();
    // Mounting follows every file's list, which reaches nearly every page: they are
    // mapped in one go rather than one fault at a time.
    // Another program that shortens the image meanwhile ends the run with a reason.
    stop_cleanly_on_shortened_mapping();
    void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return read_file(fd, size);
    mapped_ = at;
    data_ = static_cast<const uint8_t*>(at);
    size_ = size;
    return true;
}

bool LfsImageBuffer::read_file(int fd, size_t size)
{
    if (!allocate(size)) return false;
    for (size_t done = 0; done < size;) {
        const ssize_t got = pread(fd, writable_ + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            release();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    writable_ = nullptr;
    return true;
}

void LfsImageBuffer::view(const uint8_t* bytes, size_t size)
{
    release();
    data_ = bytes;
    size_ = size;
}

void LfsImageBuffer::release()
{
    if (mapped_ != nullptr) munmap(mapped_, size_);
    mapped_ = nullptr;
    data_ = nullptr;
    writable_ = nullptr;
    size_ = 0;
}
