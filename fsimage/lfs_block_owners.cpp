#include "fsimage/lfs_block_owners.h"

#include <vector>

#include "fsimage/lfs_ctz.h"

namespace {

// The files whose contents are CTZ lists in the image.
std::vector<LfsNode*> files_in_image(LfsNode& root)
{
    std::vector<LfsNode*> files;
    std::vector<LfsNode*> dirs{&root};
    while (!dirs.empty()) {
        LfsNode* dir = dirs.back();
        dirs.pop_back();
        for (auto& child : dir->children) {
            if (child->is_dir) {
                dirs.push_back(child.get());
            } else if (!child->loaded && !child->broken) {
                files.push_back(child.get());
            }
        }
    }
    return files;
}

}  // namespace

int lfs_check_block_owners(const LfsDevice& dev, const std::set<uint32_t>& meta_blocks, LfsNode& root,
                           std::string& reason)
{
    std::vector<bool> owned(dev.block_count());
    uint64_t needed = 0;
    for (uint32_t block : meta_blocks) {
        if (!dev.valid_block(block)) continue;
        owned[block] = true;
        ++needed;
    }
    // Counted before any list is followed, so that the walks together read each block
    // at most once.
    const std::vector<LfsNode*> files = files_in_image(root);
    for (const LfsNode* file : files) needed += lfs_ctz_blocks(dev.block_size(), file->size);
    if (needed > dev.block_count()) {
        reason = "the files' data adds up to more than the image holds";
        return LFS_ERR_CORRUPT;
    }
    std::vector<uint32_t> blocks;
    for (LfsNode* file : files) {
        if (lfs_ctz_walk(dev, file->ctz_head, file->size, blocks) < 0) {
            file->broken = true;
            continue;
        }
        for (uint32_t block : blocks) {
            if (owned[block]) {
                reason = "block " + std::to_string(block) + " is used twice";
                return LFS_ERR_CORRUPT;
            }
            owned[block] = true;
        }
    }
    return LFS_ERR_OK;
}
