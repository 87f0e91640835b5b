// The per-image steps of the package's signing pass (rebuildPartitionImgs).
// Each works on a copy of one partition's image; the pass stores the results only when
// every partition succeeded. Failures print their reason, naming the partition.
#pragma once

#include <cstdint>
#include <vector>

#include "app/status.h"
#include "image/image_package.h"

// True, after a line saying so, when an image of `size` bytes does not fit the
// partition: a compressed one needs an erase unit of its storage to spare.
bool checkImageSize(const PartitionInfo& part, uint64_t size);

// Checks a fresh signature against the public key the package holds for the key name
// (the one config.yaml registers), as the device and a later verification check it: a
// private key that is not its pair must not pass for a signature. `digest`, the data's
// digest when it is at hand (else null), spares hashing the data again. Refused with a
// line naming the partition and the key. An AES_128_CCM signature is checked as the
// XBSR block holds it, the CCM tag, made again with the key.
Status signature_fits_key(const PartitionInfo& part, const sign_key_t& key, int digest_type, int signature_type,
                          const uint8_t* data, uint32_t len, const uint8_t* digest, const uint8_t* sig,
                          uint32_t sig_len);

// Appends (or replaces) the XBSR block of the partition's key, or of the network
// signing service's key when the package holds a key serial number.
bool xbsr_sign_image(ImagePackage& package, const PartitionInfo& part, bool network, std::vector<uint8_t>& image);

// Removes the XBSR block of a partition that is no longer to be verified; `changed`
// tells whether the image was altered.
bool xbsr_unsign_image(const PartitionInfo& part, std::vector<uint8_t>& image, bool* changed);

// Wraps the image in the version-1 signed header, signed with the partition's key.
bool header_sign_image(ImagePackage& package, const PartitionInfo& part, uint16_t head_version,
                       uint16_t image_version, std::vector<uint8_t>& image);
