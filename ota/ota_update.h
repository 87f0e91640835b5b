// Over-the-air update files from two image packages, the one a device runs (old) and
// the one it shall run (new). The new package's config.yaml decides per partition:
// `update: AB` partitions go whole into a PACK container ("fota.raw"), one image per
// A/B pair; FULL partitions whole (or as .xz with `car: XZ`) and DIFF partitions as a
// differential patch against the old image go into a signed FOTA package ("fota.bin")
// that must fit the new package's misc partition with a reserve. The two kinds never
// mix in one update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_package.h"
#include "image/partition_table.h"
#include "ota/diff_config.h"

// Results of GenerateOTAFile besides 0.
constexpr int kOtaFailed = -1;
constexpr int kOtaNoNewPackage = -2;
constexpr int kOtaNoMisc = -3;
constexpr int kOtaMiscOverflow = -4;
constexpr int kOtaNothingToUpdate = -5;  // every common image the same, or no image to carry
constexpr int kOtaTableDiffers = kPartitionTableDiffers;
constexpr int kOtaUpdateUnset = -11;     // a changed image without an `update` kind
constexpr int kOtaNoUpdateKind = -12;    // no DIFF or FULL partition
constexpr int kOtaNoOldImage = -13;      // a DIFF partition without an old image
constexpr int kOtaNoVersion = -14;
constexpr int kOtaTooManyPieces = kDiffConfigTooManyPieces;
constexpr int kOtaDiffNoFit = kDiffConfigNoFit;
constexpr int kOtaUnknownCompression = -18;
constexpr int kOtaCompressFailed = -20;
constexpr int kOtaWriteFailed = -21;     // the output could not be written, or is an input

// The board that keeps no misc reserve for its updates (config.yaml's `chip`).
constexpr char OTA_NO_RESERVE_CHIP[] = "zx6100";

// What GenerateOTAFile is asked to build from the old package.
struct ota_file_request_t {
    std::string new_package_path;
    // Empty: "fota.bin", or "fota.raw" for A/B partitions; the name used is written back
    // here. Its directory is made.
    std::string output_name;
    // Non-empty: every signature comes from the signing service at `service_url`
    // (empty: the built-in default) and is checked with `public_key_text`, the service
    // key's modulus (256 or 512 hexadecimal digits).
    std::string key_serial_number;
    std::string service_url;
    std::string public_key_text;
    std::string version_text;  // the update's version
    bool force = false;        // build an update even when every common image is the same
    // Signs without a key serial number; when it names no scheme, the old package's
    // built-in key signs instead.
    const sign_key_t* key_entry = nullptr;
    uint8_t compression_preset = 0;  // the .xz preset, 0 to 9
    // The files the run reads (the packages, a key file): the update never takes the
    // place of one of them.
    std::vector<std::string> inputs;
};

// Builds the update of `old_pkg` (loaded by the caller; its configuration is parsed
// again) to the package at the request's new package path. 0 with the file written
// whole, or one of the codes above.
int GenerateOTAFile(ImagePackage& old_pkg, ota_file_request_t& request);

// "imtb", "bmtb", "otp", "misc" and "kp" never take part in a full or differential update.
bool checkIsSpecialPartitionName(const std::string& name);

// True when no partition that `old_pkg` shares with `new_parts` (special ones aside)
// changed: an image the old package lacks, or one of another size or other bytes, is a
// change; a new partition without bytes is none.
bool checkIsAllImagesSame(const ImagePackage& old_pkg, const std::vector<PartitionInfo>& new_parts);
