// The PACK writers (image/pack_container.h). ImagePackage::PackBinaryFiles packs a
// package's images; these pack host files or images in memory and need no package.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/package_records.h"

using PackImages = std::map<std::string, std::vector<uint8_t>>;

// Packs `images` in name order behind the small index (head version 0 or 1, at least 2
// images) or the 1024-byte header (2 and above, 1 to 15 images), each image padded with
// 0xFF to a multiple of `align` and IMCP-compressed when `compress` is set (an image
// that does not shrink fails the run). An entry's preload size is that of the partition
// of `parts` named after the image plus "a". The 1024-byte header is signed through the
// network when `key_sn` and `url` are both given (the service's key must be held, see
// set_net_sign_pubkey), else locally with `key` when one is given. True only when the
// file was written, read back and matched; a run that fails leaves no output file.
bool pack_images(const PackImages& images, const std::string& out_path, int align, int head_version, bool compress,
                 const sign_key_t* key, const std::string& key_sn, const std::string& url,
                 const std::vector<PartitionInfo>& parts);

// pack_images of the files at `paths`, each under its base name without the last
// extension (two files of one name are refused), with no partitions; signs locally only.
bool PackFileList(const std::vector<std::string>& paths, const std::string& out_path, int align, int head_version,
                  bool compress, const sign_key_t* key);

// The headerless pack: the files back to back in order, each padded with 0xFF to a
// multiple of `align`, with its padded size stored at its offset 16.
bool PackPlainFiles(const std::vector<std::string>& paths, const std::string& out_path, int align);
