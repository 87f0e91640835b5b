// The per-image steps of the package's signing pass (ImagePackage::rebuildPartitionImgs).
// Each works on a copy of one partition's image; the pass stores the results only when
// every partition succeeded. Failures print their reason, naming the partition.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_package.h"

// Appends (or replaces) the XBSR block of the partition's key, or of the network
// signing service's key when the package holds a key serial number.
bool xbsr_sign_image(ImagePackage& package, const PartitionInfo& part, bool network, std::vector<uint8_t>& image);

// Removes the XBSR block of a partition that is no longer to be verified; `changed`
// tells whether the image was altered.
bool xbsr_unsign_image(ImagePackage& package, const PartitionInfo& part, std::vector<uint8_t>& image, bool* changed);

// Wraps the image in the version-1 signed header, signed with the partition's key.
bool header_sign_image(ImagePackage& package, const PartitionInfo& part, uint16_t head_version,
                       uint16_t image_version, std::vector<uint8_t>& image);
