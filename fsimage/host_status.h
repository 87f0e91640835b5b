// What the ext4 tool takes from a host entry's status, in fixed-width fields. The
// sources that work with libext2fs are compiled with the library's time_t
// (app/library_time.h), with which the C library refuses to describe a file dated 2038
// or later; they look at host entries through these, compiled with the build's own.
#pragma once

#include <cstdint>
#include <string>

struct host_status_t {
    uint32_t mode = 0;   // type and permission bits, as st_mode
    uint64_t size = 0;   // bytes
    int64_t mtime = 0;   // seconds since 1970
};

// False, with errno set, when the status cannot be taken. host_lstat does not follow
// a last symbolic link; host_stat does.
bool host_lstat(const std::string& path, host_status_t* out);
bool host_stat(const std::string& path, host_status_t* out);
bool host_fstat(int fd, host_status_t* out);
