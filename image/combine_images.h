// The combined image file of PKLT records (image/pklt_record.h); needs no package.
#pragma once

#include <string>
#include <vector>

// Builds the file from entries "<file>,<run address or null>,<none|xz|lz4>", each record
// padded to `align`; read back and decoded before success, and removed when that fails.
bool CombineImages(const std::vector<std::string>& entries, const std::string& out_path, int align);
