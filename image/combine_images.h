// The combined image file of PKLT records (image/pklt_record.h); needs no package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"

// The header check of one input image (`path` names it in the refusal): bytes 4 to 7
// are "ZEVO", and it is long enough to give a record its 48-byte header and short
// enough for the codecs.
Status check_combine_input(const std::string& path, const std::vector<uint8_t>& image);

// Builds the file from entries "<file>,<run address or null>,<none|xz|lz4>", each record
// padded to `align`; read back and decoded before success, and removed when that fails.
bool CombineImages(const std::vector<std::string>& entries, const std::string& out_path, int align);
