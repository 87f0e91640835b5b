// Output files appear whole or not at all: the bytes go to a temporary file beside
// the destination, which is renamed over it once fully written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

constexpr int kWriteCannotCreate = -1;
constexpr int kWriteFailed = -2;

// An output written piece by piece: a private temporary file beside `path` until
// commit() renames it into place. Destroyed uncommitted, it removes the temporary file.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be created.
    bool ok() const { return m_fd >= 0; }
    // The temporary file, for writers that place bytes themselves; its offset is where
    // write() goes on.
    int fd() const { return m_fd; }
    // Appends `len` bytes; false on a write error (the file is then never committed).
    bool write(const void* data, size_t len);
    // Starts writing what the file holds so far to the disk, without waiting. A large
    // output then reaches the disk while it is still being made, and replacing the old
    // file does not wait for all of it at once.
    void writeBehind();
    // Gives the file the permissions of the file it replaces (or the usual ones for a
    // new file) and renames it over `path`. 0 or kWriteFailed; on failure nothing is
    // changed and the temporary file is gone.
    int commit();

private:
    std::string m_path;
    std::string m_tmp;
    int m_fd = -1;
    bool m_failed = false;
    off_t m_started = 0;  // how far writing to the disk has been started
};

// Replaces `path` with `len` bytes of `data`, keeping the permissions of a file it
// replaces. 0, kWriteCannotCreate or kWriteFailed; on failure nothing is changed and
// no temporary file is left behind.
int write_file_atomic(const std::string& path, const uint8_t* data, size_t len);
