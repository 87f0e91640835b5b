// Output files appear whole or not at all: the bytes go to a temporary file beside
// the destination, which is renamed over it once fully written. Every output of the
// tool is written here, so the rules for replacing a file hold for all of them:
//   - a symbolic link is written through: the file it leads to is replaced and the link
//     stays (or, for outputs named after input data, the link itself is replaced, so
//     that no name from an input leads a write out of the chosen directory);
//   - a directory, a file that is not a regular one and a read-only file (no write
//     permission for the user, or none at all) are not replaced;
//   - Ctrl-C or SIGTERM during the write removes the temporary file;
//   - a file this process holds locked (FileLock) stays locked through the rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/status.h"

constexpr int kWriteCannotCreate = -1;
constexpr int kWriteFailed = -2;

enum class OutputLinks {
    follow,   // an output the user named: a link is written through
    replace,  // a file named after input data inside a chosen directory: a link is replaced
};

// Replaces `path` with `len` bytes of `data`, keeping the permissions of a file it
// replaces. On failure the code is kWriteCannotCreate (nothing could be created) or
// kWriteFailed, the reason says why in a few words ("it is read-only", "No space left
// on device"), nothing is changed and no temporary file is left behind.
Status write_output_file(const std::string& path, const uint8_t* data, size_t len,
                         OutputLinks links = OutputLinks::follow);

// write_output_file's code alone: 0, kWriteCannotCreate or kWriteFailed.
int write_file_atomic(const std::string& path, const uint8_t* data, size_t len);
