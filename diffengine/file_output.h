// Output files appear whole or not at all: the bytes go to a temporary file in the
// same directory, which is renamed over the destination once fully written.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kWriteCannotCreate = -1;
constexpr int kWriteFailed = -2;

// 0, kWriteCannotCreate or kWriteFailed; on failure nothing is left behind.
int write_file_atomic(const char* path, const uint8_t* data, size_t len);
