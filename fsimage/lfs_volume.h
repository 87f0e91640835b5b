// The two halves of a volume's life on the flash: reading an image into a tree at
// mount and writing a tree out as a fresh layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fsimage/lfs_device.h"
#include "fsimage/lfs_tree.h"

// Reads the file system on `dev` into `root`. The superblock must match the geometry's
// block size and count; its limits narrow the geometry's. On failure `reason` says why
// in one line; what it reads that a sound image would not hold, and still serves, is
// added to `warnings`.
int lfs_load_tree(const LfsDevice& dev, lfs_geometry_t& g, std::unique_ptr<LfsNode>& root, std::string& reason,
                  std::vector<std::string>& warnings);

// Writes `root` as one compacted commit per metadata pair: the root at blocks {0, 1},
// the other pairs and the CTZ lists after it, each block erased first; with
// `whole_device` the blocks it leaves free are erased too. Contents still in the image
// are read first, so nothing is lost when the layout moves them.
int lfs_write_tree(const LfsDevice& dev, const lfs_geometry_t& g, LfsNode& root, bool whole_device);
