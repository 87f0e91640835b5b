// On a sound image every block has one owner: a metadata pair or one file's CTZ list.
// The pairs are the structure the image is read through, so they are trusted: a file
// whose list leads outside the image, back into itself or into a block a pair is read
// from is damaged, and so are two files whose lists meet, as neither can be told the
// right one. A damaged file is listed as such and never read; the rest of the image
// is. So no block is read by two files, and a small image never unpacks without bound.
// Devices leave such damage: while a move is pending, the real littlefs loses sight of
// an entry beside the moved one, and a nearly full device gives that file's blocks to
// new pairs.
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

// Follows the CTZ list of every file still in the image below `root` and marks the
// files whose lists are unsound, or meet, damaged with why. A file block in the older
// half of a pair adds a line to `warnings`. The work grows with the blocks and files of
// the image, not with how many files lead to one block.
void lfs_check_block_owners(const LfsDevice& dev, const LfsMetaBlocks& meta, LfsNode& root,
                            std::vector<std::string>& warnings);
