// Signing the partition images of a package: each image whose partition has `verify` is
// compressed when asked and given an XBSR block (or, with a head version, wrapped in the
// version-1 signed header); the block of one that no longer has `verify` is removed. A
// pass that fails leaves the member map as it was.
#pragma once

#include <string>
#include <vector>

#include "image/image_package.h"

struct sign_request_t {
    std::string key_name;       // empty: def_otp; a named partition must be signed with it
    std::string partition;      // empty: every partition, each with its own key
    std::string head_version;   // empty: XBSR blocks, else a number for the signed header
    std::string image_version;  // a number for the signed header; empty: 0
};

// Parses config.yaml, signs and parses again.
bool SignImagesInZip(ImagePackage& package, const sign_request_t& request);
// Every partition with its own key, as XBSR blocks.
bool signAllImages(ImagePackage& package);

struct rebuild_request_t {
    std::vector<PartitionInfo> partitions;  // records of the package's last parse
    std::string head_version;
    std::string image_version;
};

// The images of the partitions of the request, stored without parsing again.
bool rebuildPartitionImgs(ImagePackage& package, const rebuild_request_t& request);
