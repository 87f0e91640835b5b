// On a sound image every block has one owner: a metadata pair or one file's CTZ list.
// A hostile image can point many files at one block, or a list at itself, so that a
// small image unpacks without bound; such an image is refused when it is mounted.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "fsimage/lfs_device.h"
#include "fsimage/lfs_tree.h"

// Follows the CTZ list of every file still in the image below `root`, after the
// blocks of the metadata pairs (`meta_blocks`). A file whose list leaves the device is
// marked broken. LFS_ERR_CORRUPT, with `reason`, when the files' blocks add up to more
// than the device has or a block is reached twice.
int lfs_check_block_owners(const LfsDevice& dev, const std::set<uint32_t>& meta_blocks, LfsNode& root,
                           std::string& reason);
