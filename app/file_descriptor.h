// An open file descriptor that closes with its owner, whatever way a function leaves.
#pragma once

#include <unistd.h>

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // -1 when the open failed (errno tells why).
    int fd() const { return m_fd; }

private:
    int m_fd;
};
