#include "app/file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

AtomicFile::AtomicFile(const std::string& path) : m_path(path), m_tmp(path + ".XXXXXX")
{
    m_fd = mkstemp(&m_tmp[0]);
}

AtomicFile::~AtomicFile()
{
    if (m_fd < 0) return;
    close(m_fd);
    unlink(m_tmp.c_str());
}

bool AtomicFile::write(const void* data, size_t len)
{
    const auto* at = static_cast<const uint8_t*>(data);
    while (len > 0 && !m_failed && m_fd >= 0) {
        ssize_t n = ::write(m_fd, at, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_failed = true;
            break;
        }
        at += n;
        len -= static_cast<size_t>(n);
    }
    return len == 0 && !m_failed && m_fd >= 0;
}

void AtomicFile::writeBehind()
{
    if (m_fd < 0 || m_failed) return;
    off_t end = lseek(m_fd, 0, SEEK_CUR);
    if (end <= m_started) return;
    sync_file_range(m_fd, m_started, end - m_started, SYNC_FILE_RANGE_WRITE);
    m_started = end;
}

int AtomicFile::commit()
{
    if (m_fd < 0) return kWriteFailed;
    // mkstemp makes the file private; the result gets the replaced file's permissions,
    // or the usual ones for a new file.
    struct stat old;
    mode_t mode;
    if (stat(m_path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = !m_failed && fchmod(m_fd, mode) == 0;
    ok = close(m_fd) == 0 && ok;
    m_fd = -1;
    if (!ok || rename(m_tmp.c_str(), m_path.c_str()) != 0) {
        unlink(m_tmp.c_str());
        return kWriteFailed;
    }
    return 0;
}

int write_file_atomic(const std::string& path, const uint8_t* data, size_t len)
{
    AtomicFile out(path);
    if (!out.ok()) return kWriteCannotCreate;
    if (!out.write(data, len)) return kWriteFailed;
    return out.commit();
}
