// The whole-flash image of a package's first storage: what a programmer writes to the
// device in one piece.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_package.h"

struct whole_flash_request_t {
    bool with_kp_otp = false;  // the key partitions kp and otp too
};

// Appends to `out` the images of the first storage's partitions at their offsets from
// the base of the first one that has bytes, gaps 0xFF; eMMC boot areas are left out.
bool generateAllBin(const ImagePackage& package, const whole_flash_request_t& request, std::vector<uint8_t>& out);
