/*
 * Keeps one flock per canonical path for the whole process, in a map shared by every FileLock and
 * by the atomic writer. lock() reuses a path held already by raising its count. Otherwise it opens
 * the file, tries the lock without blocking, and retries until the deadline. The atomic writer
 * calls file_lock_prepare_move before its rename and file_lock_moved after it, so the held
 * descriptor follows the path to the new file.
 */
#include "app/file_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "app/common.h"

namespace {

struct Held {
    int fd;
    // How many FileLock objects of this process hold the path; the descriptor closes when this
    // drops to 0.
    int count;
};

// Locks of this process by canonical path.
std::map<std::string, Held>& held_locks()
{
    static std::map<std::string, Held> locks;
    return locks;
}

// The locked descriptor still names the file at `path` (no one replaced it meanwhile).
bool still_the_file(int fd, const std::string& path)
{
    struct stat a, b;
    // Same device and inode means the path was not renamed over between open and flock.
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Status FileLock::lock(const std::string& path, int wait_ms)
{
    // One FileLock holds at most one path, so locking again first releases the earlier one.
    unlock();
    std::string key = canonical_path(path);
    if (key.empty()) return Status::failure(kFileLockBusy, std::strerror(errno));
    auto found = held_locks().find(key);
    if (found != held_locks().end()) {
        ++found->second.count;
        m_key = key;
        return Status::success();
    }
    // The deadline is taken once, before the first try, so the retries together wait at most about
    // wait_ms plus one 50 ms sleep.
    const int64_t deadline = get_time_ms() + wait_ms;
    for (;;) {
        int fd = open(key.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Status::failure(kFileLockBusy, std::strerror(errno));
        int rc;
        do {
            // LOCK_NB keeps each try from blocking, which lets the loop watch the deadline. EINTR
            // is retried at once.
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 && still_the_file(fd, key)) {
            held_locks()[key] = Held{fd, 1};
            m_key = key;
            return Status::success();
        }
        int why = errno;
        close(fd);
        // The lock was taken on a file that has since been replaced, so the loop opens the path
        // again and tries the file now there.
        if (rc == 0) continue;  // replaced while we waited: lock the new file
        if (why != EWOULDBLOCK) return Status::failure(kFileLockBusy, std::strerror(why));
        if (get_time_ms() >= deadline)
            return Status::failure(kFileLockBusy, "another run has it open; gave up waiting after " +
                                                      std::to_string((wait_ms + 999) / 1000) + " s");
        sleep_ms(50);
    }
}

void FileLock::unlock()
{
    if (m_key.empty()) return;
    auto found = held_locks().find(m_key);
    // The count falls once per FileLock; only the last unlock closes the descriptor, which
    // releases the flock.
    if (found != held_locks().end() && --found->second.count == 0) {
        close(found->second.fd);
        held_locks().erase(found);
    }
    m_key.clear();
}

// Locks the new file before it takes the path. A run waiting on the old file then finds, once it
// gets that lock, that the path names another file, and goes on to wait for this one.
bool file_lock_prepare_move(const std::string& target, int fd)
{
    if (held_locks().count(target) == 0) return false;
    // A file made a moment ago by this process: no one else can hold it.
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void file_lock_moved(const std::string& target, int fd)
{
    auto found = held_locks().find(target);
    if (found == held_locks().end()) {
        close(fd);
        return;
    }
    // Closing the old descriptor lets go of the old file's lock; the new file's descriptor now
    // stands for the held path.
    close(found->second.fd);
    found->second.fd = fd;
}
