// On a sound image every block has one owner: a metadata pair or one file's CTZ list.
// A hostile image can point many files at one block, or a list at itself, so that a
// small image unpacks without bound; such an image is refused when it is mounted.
// One sharing is served, as the real littlefs reads it: a device nearly full leaves a
// file's block in the older half of a metadata pair, which no read of the pair uses.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fsimage/lfs_device.h"
#include "fsimage/lfs_mdir.h"
#include "fsimage/lfs_tree.h"

// The blocks of the metadata pairs read at mount: the block each pair was read from,
// and the other, older half of each pair.
class LfsMetaBlocks {
public:
    void add(const lfs_mdir_t& m);
    const std::set<uint32_t>& current() const { return current_; }
    const std::set<uint32_t>& older() const { return older_; }

private:
    std::set<uint32_t> current_;
    std::set<uint32_t> older_;  // never also in current_
};

// Follows the CTZ list of every file still in the image below `root`. A file whose
// list leaves the device is marked damaged. LFS_ERR_CORRUPT, with `reason`, when the
// files' blocks and the pairs' current blocks add up to more than the device has, or
// a block is reached twice other than through the older half of a pair; that sharing
// adds a line to `warnings`.
int lfs_check_block_owners(const LfsDevice& dev, const LfsMetaBlocks& meta, LfsNode& root, std::string& reason,
                           std::vector<std::string>& warnings);
