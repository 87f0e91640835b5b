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

// Builds the update of `old_pkg` (loaded by the caller; its configuration is parsed
// again) to the package at `new_path`. An empty `out_name` becomes "fota.bin", or
// "fota.raw" for A/B partitions; its directory is made. With `key_sn` every signature
// comes from the signing service at `url` (empty: the built-in default) and is checked
// with `pubkey_hex`, the service key's modulus (256 or 512 hexadecimal digits); else
// `key` signs, or the old package's built-in key when `key` names no scheme. `force`
// builds an update even when every common image is the same; `preset` (0 to 9) is the
// .xz preset. `inputs` are the files the run reads (the packages, a key file): the
// update never takes the place of one of them. 0 with the file written whole, or one
// of the codes above.
int GenerateOTAFile(ImagePackage& old_pkg, const std::string& new_path, std::string& out_name,
                    const std::string& key_sn, const std::string& url, const std::string& pubkey_hex,
                    const std::string& version, int force, const sign_key_t* key, uint8_t preset,
                    const std::vector<std::string>& inputs);

// "imtb", "bmtb", "otp", "misc" and "kp" never take part in a full or differential update.
bool checkIsSpecialPartitionName(const std::string& name);

// True when no partition that `old_pkg` shares with `new_parts` (special ones aside)
// changed: an image the old package lacks, or one of another size or other bytes, is a
// change; a new partition without bytes is none.
bool checkIsAllImagesSame(const ImagePackage& old_pkg, const std::vector<PartitionInfo>& new_parts);
