// Output files appear whole or not at all: the bytes go to a temporary file beside
// the destination, which is renamed over it once fully written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kWriteCannotCreate = -1;
constexpr int kWriteFailed = -2;

// Replaces `path` with `len` bytes of `data`, keeping the permissions of a file it
// replaces. 0, kWriteCannotCreate or kWriteFailed; on failure nothing is changed and
// no temporary file is left behind.
int write_file_atomic(const std::string& path, const uint8_t* data, size_t len);
