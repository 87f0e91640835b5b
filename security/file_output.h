// Output files appear whole or not at all: written to a temporary file beside the
// target and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces `path` with `len` bytes of `data`; false (nothing changed) on any failure.
bool write_file_atomic(const std::string& path, const uint8_t* data, size_t len);
