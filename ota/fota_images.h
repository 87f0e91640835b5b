// The images of a full or differential update, one per FULL or DIFF partition: the new
// image, what the FOTA package carries for it (the image, its .xz compression or a
// patch against the old image) and the record the FOTA writer reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/xz_work_dir.h"
#include "diffengine/diff_param.h"
#include "image/package_records.h"
#include "security/fota_package.h"

struct fota_image_t {
    fota_img_t record;  // its pointers are set by fota_records()
    std::vector<uint8_t> image;
    std::vector<uint8_t> payload;
};

// What every image of one update is made with.
struct fota_build_t {
    std::string out_name;  // named in the progress messages
    uint8_t preset = 0;    // .xz preset
    diff_param_t diff;     // the new package's diff settings
};

// Appends the image of the FULL partition `new_part` (address and load address from
// `old_part`): 0, kOtaFailed (the image can't be read whole), kOtaCompressFailed or
// kOtaUnknownCompression.
int add_full_image(const fota_build_t& build, XzWorkDir& xz, const PartitionInfo& old_part,
                   const PartitionInfo& new_part, std::vector<fota_image_t>& images);
// Appends the patch of the DIFF partition from the old image to the new one: 0,
// kOtaFailed (also when an image can't be read whole), kOtaTooManyPieces or
// kOtaDiffNoFit.
int add_diff_image(const fota_build_t& build, const PartitionInfo& old_part, const PartitionInfo& new_part,
                   std::vector<fota_image_t>& images);

// The records of `images`, pointing into them (valid while `images` is unchanged).
std::vector<fota_img_t> fota_records(std::vector<fota_image_t>& images);
