// The PACK writers (image/pack_container.h): PackBinaryFiles packs images for a
// package; the others pack host files and need no package.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/package_records.h"

class ImagePackage;

using PackImages = std::map<std::string, std::vector<uint8_t>>;

struct pack_request_t {
    PackImages images;  // packed in name order
    std::string out_path;
    int align = 0;  // each image is padded with 0xFF to a multiple of it
    int head_version = 0;
    bool compress = false;  // IMCP-compress each image (one that does not shrink fails the run)
    const sign_key_t* key = nullptr;  // signs the 1024-byte header locally
    // Both given: the 1024-byte header is signed by the signing service instead (its
    // key must be held, see set_net_sign_pubkey).
    std::string key_sn;
    std::string url;
};

// Packs the images behind the small index (head version 0 or 1, at least 2 images) or
// the 1024-byte header (2 and above, 1 to 15 images). An entry's preload size is that of
// the package's partition named after the image plus "a". True only when the file was
// written, read back and matched; a run that fails leaves no output file.
bool PackBinaryFiles(const ImagePackage& package, const pack_request_t& request);

// PackBinaryFiles of the files at `paths`, each under its base name without the last
// extension (two files of one name are refused), with no partitions; signs locally only.
bool PackFileList(const std::vector<std::string>& paths, const std::string& out_path, int align, int head_version,
                  bool compress, const sign_key_t* key);

// The headerless pack: the files back to back in order, each padded with 0xFF to a
// multiple of `align`, with its padded size stored at its offset 16.
bool PackPlainFiles(const std::vector<std::string>& paths, const std::string& out_path, int align);
