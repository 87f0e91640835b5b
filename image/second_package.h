// A second package file beside the loaded one: merged into it, or its partitions
// compared with the loaded package's.
#pragma once

#include <string>

#include "image/image_package.h"

constexpr int kPackagePartitionDiffers = -6;  // compareZip: a shared partition differs
constexpr int kPackageNothingShared = -7;     // combineZip: no member name in common

struct second_package_request_t {
    std::string path;  // the second package file, loaded without a password
};

// Every member of the second package into this one, replacing those of the same name,
// each read through first so that none carries damage in; the model is not parsed
// again. 0, kPackageNotLoaded (also when a member fails its CRC-32), or
// kPackageNothingShared when no member name is in common (nothing changes).
int combineZip(ImagePackage& package, const second_package_request_t& request);

// The address, load address and size of each partition the two packages share: 0 when
// they agree, kPackageNotLoaded when the second package does not load or parse, or
// kPackagePartitionDiffers after a line naming the partition.
int compareZip(const ImagePackage& package, const second_package_request_t& request);
