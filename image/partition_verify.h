// Checking the signatures of a package's partition images.
#pragma once

#include <string>

#include "image/image_package.h"

struct verify_request_t {
    std::string partition;  // one partition, or "all" for every one to be signed
};

// A line per image checked, or a yellow line when there is none to check (no partition
// is to be signed); false when one fails, a partition named alone is not one to be
// signed or is not there, or no partition is named.
bool ImgRSAVerify(ImagePackage& package, const verify_request_t& request);
