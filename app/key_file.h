// Key files, read through one bounded read. A key file is small (a PEM key, a binary
// key, hexadecimal text, a setting), so a file larger than its bound is refused before
// its bytes are read, and no more than the bound and one byte is ever read from it,
// whatever the file claims or does while it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"

// The bound of a key file, in bytes.
constexpr uint32_t kMaxKeyFileBytes = 8192;
// The code of a key file refused for its size.
constexpr int kKeyFileTooLarge = -2;

// The whole key file at `path` into `out`. Refused, with the line that says why, when it
// is missing ("File:%s is not existed."), is not a regular file, cannot be read, or
// holds more than `max_len` bytes (code kKeyFileTooLarge).
Status read_key_file(const std::string& path, std::vector<uint8_t>& out, uint32_t max_len = kMaxKeyFileBytes);

// The refusal of a key file at `path` that holds more than `max_len` bytes, as
// read_key_file words it: for a file read once under the largest bound and then held to
// a smaller one.
Status key_file_too_large(const std::string& path, uint32_t max_len);
