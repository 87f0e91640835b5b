/*
 * Makes a private copy of an image in an unnamed temporary file. Only the ranges that SEEK_DATA
 * and SEEK_HOLE report as data are copied, and a final ftruncate gives the copy the image's full
 * size with holes left unwritten. path names the copy through /proc while the descriptor is open,
 * and the destructor closes it.
 */
#include "fsimage/private_image_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/file_descriptor.h"
#include "app/temp_files.h"

namespace {

constexpr size_t kPiece = 1 << 20;

// errno is read first, because building the message could change it.
Status system_failure(const std::string& what)
{
    const int err = errno;
    return Status::failure(err, what + ": " + strerror(err));
}

// Copies bytes [from, to) of `in` to the same place in `out`; errno tells why it failed.
bool copy_range(int in, int out, off_t from, off_t to, std::vector<char>& buf)
{
    // EINTR is retried. A short read is fine, and each chunk is written in a loop until every byte
    // read sits at the same offset. Zero bytes from pread become EIO and from pwrite ENOSPC.
    while (from < to) {
        const size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(buf.size())));
        ssize_t got = pread(in, buf.data(), want, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the image shrank meanwhile
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t n = pwrite(out, buf.data() + done, static_cast<size_t>(got - done), from + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            done += n;
        }
        from += got;
    }
    return true;
}

}  // namespace

PrivateImageCopy::~PrivateImageCopy()
{
    if (m_fd >= 0) ::close(m_fd);
}

Status PrivateImageCopy::make(const std::string& image)
{
    FileDescriptor in(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.fd() < 0) return system_failure(image);
    const off_t size = lseek(in.fd(), 0, SEEK_END);
    if (size < 0) return system_failure(image);

    const std::string dir = temp_dir();
    m_fd = open_unnamed_file(dir, "fwtool_ext4_");
    if (m_fd < 0) return system_failure("can't make a private copy of the image in " + dir);
    const std::string copying = "can't copy the image into " + dir;
    std::vector<char> buf(kPiece);
    for (off_t pos = 0; pos < size;) {
        off_t data = lseek(in.fd(), pos, SEEK_DATA);
        // ENXIO means no data lies at or after `pos`.
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        off_t hole = data < 0 ? -1 : lseek(in.fd(), data, SEEK_HOLE);
        // When holes cannot be found, everything from `pos` to the end is copied.
        if (data < 0 || hole < 0) {
            // Holes can't be told: everything left is copied.
            data = pos;
            hole = size;
        }
        hole = std::min(hole, size);
        if (!copy_range(in.fd(), m_fd, data, hole, buf)) return system_failure(copying);
        pos = hole;
    }
    // Extends the copy over any trailing hole to the image's exact size.
    if (ftruncate(m_fd, size) != 0) return system_failure(copying);
    return Status::success();
}

std::string PrivateImageCopy::path() const
{
    // Valid only while this process keeps m_fd open.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
}
