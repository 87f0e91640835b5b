// Recognises a firmware image by the "ZEVO" magic at bytes 4 to 7.
#pragma once

#include <cstdint>
#include <vector>

// True when the buffer holds at least 8 bytes and bytes 4 to 7 are "ZEVO".
bool CheckImageMagic(const std::vector<uint8_t>& image);
