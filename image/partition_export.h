// Partition images out of a package: into a host directory (raw or Intel HEX, with the
// totals), back into the package as "hex/" and whole-flash members, or one partition to
// a host file. No output ever takes the loaded package file's place.
#pragma once

#include <string>

#include "image/image_package.h"

// The member holding the whole-flash image.
constexpr char TOTAL_IMAGE_BIN[] = "total_image.bin";

struct export_request_t {
    std::string directory;
    bool hex = false;    // Intel HEX files, with total_image.hex, in place of raw images
    bool total = false;  // total_image.bin too
    bool kp = false;     // the key partitions kp and otp in the totals
};

// Every partition image into the directory under its partition name.
bool ExportAllFiles(const ImagePackage& package, const export_request_t& request);

struct output_files_request_t {
    bool hex = false;    // "hex/<partition>.hex" and "hex/total_image.hex"
    bool total = false;  // "total_image.bin"
};

// The same outputs as members (kp and otp left out of both totals); the model is
// parsed again.
bool GenerateOutputFiles(ImagePackage& package, const output_files_request_t& request);

// Those of these members the package holds, made again from its images as they are now,
// so that none is left from images a step has changed since; one that can't be made any
// more is removed, and a line says so.
void refreshOutputFiles(ImagePackage& package);

struct partition_export_request_t {
    std::string partition;
    std::string path;  // ".hex" is appended for Intel HEX
    bool hex = false;
};

// One partition's image to a host file.
bool exportPartition(const ImagePackage& package, const partition_export_request_t& request);
