/*
 * Makes outputs appear whole. The constructor resolves the target through its links and checks
 * that it may be replaced. It creates a private temporary file beside it with mkstemp and
 * registers it for removal on interrupt. write and writeBehind fill it, and readBack lets a caller
 * inspect it. commit sets the final mode, moves any lock this process holds and renames the file
 * over the target. Every failure path, and the destructor, removes the temporary file.
 */
#include "app/file_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "app/common.h"
#include "app/file_lock.h"
#include "app/interrupt_cleanup.h"

namespace {

// Links met on the way to the file; more means a loop.
constexpr int kMaxLinks = 40;

Status cannot_create(const std::string& why)
{
    return Status::failure(kWriteCannotCreate, why);
}

Status failed(const std::string& why)
{
    return Status::failure(kWriteFailed, why);
}

std::string system_error()
{
    return std::strerror(errno);
}

// The file the output replaces: `path` itself, or the end of its chain of links.
Status resolve_target(const std::string& path, OutputLinks links, std::string* target, bool* exists,
                      struct stat* st)
{
    std::string at = path;
    // hops runs from 0 to kMaxLinks inclusive, so up to 41 entries are looked at before the chain
    // counts as a loop.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        if (lstat(at.c_str(), st) != 0) {
            // A missing entry, including the end of a dangling link, is a new file to create
            // there.
            if (errno != ENOENT) return cannot_create(system_error());
            *target = at;
            *exists = false;
            return Status::success();
        }
        if (!S_ISLNK(st->st_mode)) {
            if (S_ISDIR(st->st_mode)) return cannot_create("it is a directory");
            if (!S_ISREG(st->st_mode)) return cannot_create("it is not a regular file");
            // A file with no write bit at all counts as read-only even where access() would allow
            // writing.
            if ((st->st_mode & 0222) == 0 || access(at.c_str(), W_OK) != 0) return cannot_create("it is read-only");
            *target = at;
            *exists = true;
            return Status::success();
        }
        if (links == OutputLinks::replace) {
            *target = at;
            *exists = false;  // the link goes; nothing of its target is kept or locked
            return Status::success();
        }
        char* link = read_link(at.c_str());
        if (link == nullptr) return cannot_create(system_error());
        std::string next(link);
        free(link);
        size_t slash = at.rfind('/');
        // A relative link target is relative to the link's own directory: "out/a.bin" leading to
        // "b.bin" continues at "out/b.bin".
        if (!next.empty() && next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
        at = next;
    }
    return cannot_create("its symbolic links form a loop");
}

bool write_all(int fd, const uint8_t* data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write that returns 0 would loop for ever, so it is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary file's name, as mkstemp wants it: the target's with ".XXXXXX" added,
// in the same directory so that the rename is atomic. Where that would pass the
// directory's limit on a name's length, the target's own name is cut short first.
std::string temporary_pattern(const std::string& target)
{
    const std::string suffix = ".XXXXXX";
    const size_t slash = target.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    // With a name limit of 255 and the 7-character suffix, at most 248 characters of the target's
    // name are kept. A short name such as "dir/img" simply becomes "dir/img.XXXXXX".
    const size_t keep = static_cast<size_t>(name_max) > suffix.size() ? name_max - suffix.size() : 0;
    return target.substr(0, name_at) + target.substr(name_at, keep) + suffix;
}

// The mode a new file gets: the usual one, or that of the file it replaces (mkstemp
// makes the temporary file private).
mode_t output_mode(bool exists, const struct stat& old)
{
    if (exists) return old.st_mode & 07777;
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a umask
    // of 022 a new file gets 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path, OutputLinks links)
{
    struct stat old;
    m_status = resolve_target(path, links, &m_target, &m_exists, &old);
    if (!m_status) return;
    m_mode = output_mode(m_exists, old);
    m_tmp = temporary_pattern(m_target);
    // held lives to the end of the constructor, so it spans both the creation of the file by
    // mkstemp and its registration in m_working.
    InterruptsHeld held;
    // mkstemp replaces the XXXXXX of m_tmp in place, so m_tmp then holds the real temporary name.
    m_fd = mkstemp(&m_tmp[0]);
    if (m_fd < 0) {
        m_status = cannot_create(system_error());
        return;
    }
    m_working.emplace(m_tmp);
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    // m_fd is -1 when no file was made, or it was already committed or discarded, so calling this
    // again, or destroying after commit, removes nothing.
    if (m_fd < 0) return;
    close(m_fd);
    m_fd = -1;
    unlink(m_tmp.c_str());
    m_working.reset();
}

bool AtomicFile::write(const void* data, size_t len)
{
    // Errors are sticky: after the first failed write every later one returns false and m_errno
    // keeps the first cause.
    if (m_fd < 0 || m_errno != 0) return false;
    if (write_all(m_fd, static_cast<const uint8_t*>(data), len)) return true;
    m_errno = errno;
    return false;
}

bool AtomicFile::readBack(std::vector<uint8_t>& out) const
{
    struct stat st;
    // The size comes from fstat and the bytes from pread at offset 0, so reading back leaves the
    // write position where it is.
    if (m_fd < 0 || m_errno != 0 || fstat(m_fd, &st) != 0) return false;
    out.assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A 0 before the expected size means the file shrank, which is treated as a failed read.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string AtomicFile::writeFailure() const
{
    return m_errno != 0 ? std::strerror(m_errno) : "";
}

void AtomicFile::writeBehind()
{
    if (m_fd < 0 || m_errno != 0) return;
    off_t end = lseek(m_fd, 0, SEEK_CUR);
    // The current offset is how much has been written. With 40 MiB written and nothing started,
    // the whole 40 MiB is started and m_started becomes 40 MiB; smaller gains wait.
    if (end - m_started < kWriteBehindPiece) return;
    sync_file_range(m_fd, m_started, end - m_started, SYNC_FILE_RANGE_WRITE);
    m_started = end;
}

Status AtomicFile::commit()
{
    // An output that could not be made returns its kWriteCannotCreate status unchanged, which
    // never reaches the kWriteFailed path.
    if (!m_status) return m_status;
    if (m_fd < 0) return failed("it was given up");
    auto give_up = [this](int why) {
        discard();
        return failed(std::strerror(why));
    };
    if (m_errno != 0) return give_up(m_errno);
    // The mode is set before the rename, so the file never appears under the target's name with
    // mkstemp's private mode.
    if (fchmod(m_fd, m_mode) != 0) return give_up(errno);
    // A lock this process holds on the old file moves to the new one with the path.
    const std::string key = m_exists ? canonical_path(m_target) : "";
    int lock_fd = -1;
    // A duplicate shares the flock of m_fd, so the new file stays locked after m_fd is closed
    // below.
    if (!key.empty() && file_lock_prepare_move(key, m_fd)) lock_fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    // close can report a write error that write did not, so its result is checked before the file
    // is allowed to take the path.
    const int closed = close(m_fd);
    m_fd = -1;
    if (closed != 0 || rename(m_tmp.c_str(), m_target.c_str()) != 0) {
        int why = errno;
        // On failure the duplicate is closed, which drops the new file's lock; the old file's lock
        // is still held.
        if (lock_fd >= 0) close(lock_fd);
        unlink(m_tmp.c_str());
        m_working.reset();
        return failed(std::strerror(why));
    }
    // After the rename the temporary name no longer exists, so its removal on interrupt is
    // dropped.
    m_working.reset();
    if (lock_fd >= 0) file_lock_moved(key, lock_fd);
    return Status::success();
}

Status write_output_file(const std::string& path, const uint8_t* data, size_t len, OutputLinks links)
{
    AtomicFile out(path, links);
    if (!out.ok()) return out.status();
    // The result of write is not needed here: commit reports a failed write through m_errno.
    out.write(data, len);
    return out.commit();
}

Status write_checked_output_file(const std::string& path, const uint8_t* data, size_t len,
                                 const std::function<bool(const std::vector<uint8_t>&)>& check)
{
    AtomicFile out(path);
    if (!out.ok()) return out.status();
    // A failed write goes through commit, which discards the file and returns kWriteFailed with
    // the system's reason.
    if (!out.write(data, len)) return out.commit();  // says why and changes nothing
    std::vector<uint8_t> written;
    if (!out.readBack(written)) return Status::failure(kWriteFailed, "it can't be read back");
    // check sees the bytes as read back from the new file, not data. Returning early leaves the
    // uncommitted file to the destructor, which removes it.
    if (!check(written)) return Status::failure(kWriteCheckFailed, "its check failed");
    return out.commit();
}

int write_file_atomic(const std::string& path, const uint8_t* data, size_t len)
{
    return write_output_file(path, data, len).code;
}

void fail_writes_past_file_size_limit()
{
    // With SIGXFSZ ignored, a write past the limit returns EFBIG, which write_all reports like any
    // other write error.
    signal(SIGXFSZ, SIG_IGN);
}
