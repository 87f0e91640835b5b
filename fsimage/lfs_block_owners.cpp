#include "fsimage/lfs_block_owners.h"

#include "fsimage/lfs_ctz.h"

void LfsMetaBlocks::add(const lfs_mdir_t& m)
{
    current_.insert(m.current);
    older_.erase(m.current);
    const uint32_t other = m.pair[0] == m.current ? m.pair[1] : m.pair[0];
    if (!current_.count(other)) older_.insert(other);
}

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
            } else if (!child->loaded && !child->damaged()) {
                files.push_back(child.get());
            }
        }
    }
    return files;
}

enum class Owner : uint8_t { none, pair, older_half, file };

}  // namespace

int lfs_check_block_owners(const LfsDevice& dev, const LfsMetaBlocks& meta, LfsNode& root, std::string& reason,
                           std::vector<std::string>& warnings)
{
    std::vector<Owner> owner(dev.block_count(), Owner::none);
    uint64_t needed = 0;
    for (uint32_t block : meta.older()) {
        if (dev.valid_block(block)) owner[block] = Owner::older_half;
    }
    for (uint32_t block : meta.current()) {
        if (!dev.valid_block(block)) continue;
        owner[block] = Owner::pair;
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
            file->damage = "its data list leads outside the image";
            continue;
        }
        for (uint32_t block : blocks) {
            if (owner[block] == Owner::pair || owner[block] == Owner::file) {
                reason = "block " + std::to_string(block) + " is used twice";
                return LFS_ERR_CORRUPT;
            }
            if (owner[block] == Owner::older_half) {
                warnings.push_back("block " + std::to_string(block) + " of '" + lfs_node_path(*file) +
                                   "' is also the older half of a metadata pair");
            }
            owner[block] = Owner::file;
        }
    }
    return LFS_ERR_OK;
}
