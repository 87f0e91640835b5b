// Bytes: the owned byte buffer that files, images, keys and packages are passed around in.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
