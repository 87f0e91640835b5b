/*
 * Gives one debugger run a private temporary directory and the files in it. create makes the
 * directory and must come first, since createFile joins each name to its path; createFile makes an
 * empty file there, and rewrite fills it. The directory and every file are registered in guards_
 * as they appear, and files_ lets the destructor unlink each file before it removes the then-empty
 * directory.
 */
#include "flash/work_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The debugger's file commands take a path up to the next blank and read quotes and
// backslashes, so the directory must be one it can name plainly.
bool debugger_can_name(const std::string& path)
{
    // Space and every control character fall at or below 0x20, and 0x7F is DEL; for example
    // "/tmp/my dir" is refused for its blank.
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
    // An empty path names nothing, so an empty $TMPDIR also falls back to /tmp.
    return !path.empty();
}

Status write_all(int fd, const uint8_t* data, size_t size, const std::string& path)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return Status::failure(kWorkDirFailed, "Cannot write " + path + ": " + strerror(errno));
        done += static_cast<size_t>(n);
    }
    return Status::success();
}

}  // namespace

WorkDir::~WorkDir()
{
    // Files go first because rmdir removes only an empty directory.
    for (const std::string& file : files_) unlink(file.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
}

Status WorkDir::create()
{
    const char* base = getenv("TMPDIR");
    // A $TMPDIR that is unset or holds a character the debugger cannot take gives way to /tmp.
    std::string parent = base && debugger_can_name(base) ? base : "/tmp";
    std::string pattern = parent + "/fwtool-flash-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy of the
    // pattern.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    InterruptsHeld held;
    if (!mkdtemp(text.data()))  // mode 0700
        return Status::failure(kWorkDirFailed, "Cannot create a working directory in " + parent + ": " + strerror(errno));
    path_ = text.data();
    // The guard is registered while held is still in scope, right after the directory exists.
    guards_.push_back(std::make_unique<RemoveOnInterrupt>(path_, RemoveOnInterrupt::kDirectory));
    return Status::success();
}

Status WorkDir::createFile(const std::string& name, std::string* path)
{
    // The name is joined as given, so it is expected to be a plain file name without slashes.
    const std::string full = path_ + "/" + name;
    InterruptsHeld held;
    // O_EXCL fails when the name exists already and O_NOFOLLOW fails on a symbolic link, so only a
    // newly made file is ever opened.
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Status::failure(kWorkDirFailed, "Cannot create " + full + ": " + strerror(errno));
    // The file stays empty here; its contents come later through rewrite.
    close(fd);
    files_.push_back(full);
    guards_.push_back(std::make_unique<RemoveOnInterrupt>(full));
    *path = full;
    return Status::success();
}

Status WorkDir::rewrite(const std::string& path, const uint8_t* data, size_t size)
{
    // Without O_CREAT the file must exist already; O_TRUNC drops whatever an earlier rewrite left.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::failure(kWorkDirFailed, "Cannot open " + path + ": " + strerror(errno));
    Status written = write_all(fd, data, size, path);
    // A failed close is reported only when the write succeeded, so a write error keeps its own
    // message.
    if (close(fd) != 0 && written) return Status::failure(kWorkDirFailed, "Cannot write " + path + ": " + strerror(errno));
    return written;
}
