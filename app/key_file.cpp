/*
 * Reads a key file through one descriptor, checking its type and size on that descriptor. It then
 * reads at most one byte past the bound, so each refusal carries the line and code that callers
 * report.
 */
#include "app/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/file_descriptor.h"

Status key_file_too_large(const std::string& path, uint32_t max_len)
{
    return refusal(kKeyFileTooLarge, "Key file %s is too large, a key file holds at most %u bytes.", path.c_str(),
                   static_cast<unsigned>(max_len));
}

Status read_key_file(const std::string& path, std::vector<uint8_t>& out, uint32_t max_len)
{
    // Not blocked by a FIFO that no one writes: it is refused as not a regular file.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) {
        // A missing file gets its own wording; any other open failure is reported as unreadable.
        if (errno == ENOENT) return refusal(kResultFailed, "File:%s is not existed.", path.c_str());
        return refusal(kResultFailed, "Can't read key file %s.", path.c_str());
    }
    struct stat st;
    if (fstat(file.fd(), &st) != 0) return refusal(kResultFailed, "Can't read key file %s.", path.c_str());
    if (!S_ISREG(st.st_mode)) return refusal(kResultFailed, "Key file %s is not a regular file.", path.c_str());
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (static_cast<uint64_t>(st.st_size) > max_len) return key_file_too_large(path, max_len);
    // One byte beyond the bound tells a file that grew since it was looked at.
    std::vector<uint8_t> bytes(static_cast<size_t>(max_len) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(file.fd(), bytes.data() + got, bytes.size() - got);
        if (n == 0) break;
        if (n < 0) {
            // A read cut short by a signal is retried rather than refused.
            if (errno == EINTR) continue;
            return refusal(kResultFailed, "Can't read key file %s.", path.c_str());
        }
        got += static_cast<size_t>(n);
    }
    // With max_len 8192, a file that grew to 8193 bytes after fstat fills the whole buffer and is
    // refused here.
    if (got > max_len) return key_file_too_large(path, max_len);
    bytes.resize(got);
    // out changes only on success.
    out.swap(bytes);
    return Status::success();
}
