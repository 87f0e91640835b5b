/*
 * Writes a file through a temporary named after the target and the process id. The temporary is
 * created exclusively, filled by a loop that retries interrupted writes, closed and renamed over
 * the target, and removed on any failure.
 */
#include "security/file_output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool write_file_atomic(const std::string& path, const uint8_t* data, size_t len)
{
    std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == len;
    // close runs even after a short write, so the descriptor is released on every path.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}
