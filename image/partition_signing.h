// Signing the partition images of a package: each image whose partition has `verify` is
// compressed when asked and given an XBSR block (or, with a head version, wrapped in the
// version-1 signed header); the block of one that no longer has `verify` is removed. A
// pass that fails leaves the member map as it was.
#pragma once

#include <string>
#include <vector>

#include "app/status.h"
#include "image/image_package.h"

struct sign_request_t {
    std::string key_name;       // empty: def_otp; a named partition must be signed with it
    std::string partition;      // empty: every partition, each with its own key
    std::string head_version;   // empty: XBSR blocks, else a number for the signed header
    std::string image_version;  // a number for the signed header; empty: 0
};

// Refuses a signature scheme (signature_type_t) that the partitions' signature form
// cannot carry, in one line naming the scheme and the schemes the form carries: the XBSR
// block (no head version) carries RSA1024, RSA2048 and AES_128_CCM, the signed image
// header RSA1024, RSA2048, ECC160r1 and SM2 (its signer takes no AES-CCM values).
// NONE passes: the key loader names what is not a scheme.
Status check_signature_form(int signature_type, bool header_form);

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
