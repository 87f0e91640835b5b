/*
 * Writes extracted bytes to one temporary file made by open and counts them in m_size, so each
 * member's offset is known. finish then hands the descriptor to a SourceFile; append and finish
 * need a successful open first.
 */
#include "zip/extraction_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/temp_files.h"

ExtractionFile::~ExtractionFile()
{
    if (m_fd >= 0) close(m_fd);
}

Status ExtractionFile::open()
{
    m_dir = temp_dir();
    m_fd = open_unnamed_file(m_dir, "fwtool_members_");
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
        // A write of zero bytes leaves errno unset, so it is reported as a full disk.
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
    // Cleared before handing over, so the destructor won't close a descriptor the SourceFile now
    // owns; adopt closes it itself on failure.
    m_fd = -1;
    return SourceFile::adopt(fd, "the extracted members in " + m_dir, error);
}
