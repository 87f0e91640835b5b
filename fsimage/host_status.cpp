/*
 * Copies the mode, size and mtime out of a struct stat taken with this file's own time_t, through
 * one wrapper per stat call.
 */
#include "fsimage/host_status.h"

#include <sys/stat.h>

namespace {

bool take(int rc, const struct stat& st, host_status_t* out)
{
    if (rc != 0) return false;
    out->mode = static_cast<uint32_t>(st.st_mode);
    // A negative st_size is reported as 0.
    out->size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    out->mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

}  // namespace

bool host_lstat(const std::string& path, host_status_t* out)
{
    struct stat st;
    return take(lstat(path.c_str(), &st), st, out);
}

bool host_stat(const std::string& path, host_status_t* out)
{
    struct stat st;
    return take(stat(path.c_str(), &st), st, out);
}

bool host_fstat(int fd, host_status_t* out)
{
    struct stat st;
    return take(fstat(fd, &st), st, out);
}
