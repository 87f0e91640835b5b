// Where a run keeps what it needs only while it runs: the temporary directory
// ($TMPDIR, else /tmp), and files there that have no name, so that none outlives the
// run however it ends.
#pragma once

#include <string>

// $TMPDIR when it is set and not empty, else "/tmp".
std::string temp_dir();

// A new file in `dir`, open for reading and writing, that no name leads to: gone when
// its last descriptor closes. Where the file system cannot make such a file, a named
// one (`name_prefix` and six random characters) is made and removed at once. The
// descriptor, or -1 with errno set.
int open_unnamed_file(const std::string& dir, const char* name_prefix);
