/*
 * Writes a buffer through a mkstemp file beside the path, which is renamed over it only after a
 * full write, chmod and close.
 */
#include "diffengine/file_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int write_file_atomic(const char* path, const uint8_t* data, size_t len)
{
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return kWriteCannotCreate;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file private; the result gets the usual permissions.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = done == len && fchmod(fd, 0666 & ~mask) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return kWriteFailed;
    }
    return 0;
}
