// An exclusive lock on a file that its holder replaces by renaming a new file over it
// (write_output_file). The lock is an flock on the file the path names; when the
// holder replaces the file, the writer locks the new file before it takes the path,
// so a run that waits for the lock always reads the last file saved.
#pragma once

#include <string>

#include "app/status.h"

constexpr int kFileLockBusy = -1;

class FileLock {
public:
    FileLock() = default;
    ~FileLock() { unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the existing file at `path`, waiting at most `wait_ms` for another
    // process to let it go; kFileLockBusy with the reason (without the path) when it
    // does not. A path this process holds already is taken again at once.
    Status lock(const std::string& path, int wait_ms);
    void unlock();

private:
    std::string m_key;  // the file's canonical path, empty while nothing is held
};

// For the atomic writer, `target` being the canonical path of the file it replaces:
// true when this process holds the lock of `target`; `fd` (the new file) is then
// locked too, and file_lock_moved hands the lock over to it once it has the path.
bool file_lock_prepare_move(const std::string& target, int fd);
// After the rename: the new file's `fd` becomes the held lock (the old one closes).
void file_lock_moved(const std::string& target, int fd);
