#include "zip/extraction_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/interrupt_cleanup.h"

ExtractionFile::~ExtractionFile()
{
    if (m_fd >= 0) close(m_fd);
}

Status ExtractionFile::open()
{
    const char* tmp = getenv("TMPDIR");
    m_dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    m_fd = ::open(m_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = m_dir + "/fwtool_members_XXXXXX";
        InterruptsHeld held;
        m_fd = mkostemp(&name[0], O_CLOEXEC);
        if (m_fd >= 0) unlink(name.c_str());
    }
    if (m_fd < 0)
        return Status::failure(kResultFailed, "can't make a temporary file in " + m_dir + " for its extracted members: " +
                                                  std::strerror(errno));
    return Status::success();
}

Status ExtractionFile::append(const uint8_t* data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(m_fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Status::failure(kResultFailed, "can't write its extracted members in " + m_dir + ": " +
                                                      std::strerror(n < 0 ? errno : ENOSPC));
        data += n;
        len -= static_cast<size_t>(n);
        m_size += static_cast<uint64_t>(n);
    }
    return Status::success();
}

std::shared_ptr<const SourceFile> ExtractionFile::finish(std::string& error)
{
    int fd = m_fd;
    m_fd = -1;
    return SourceFile::adopt(fd, "the extracted members in " + m_dir, error);
}
