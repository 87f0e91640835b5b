#include "fsimage/lfs_block_owners.h"

#include <map>

#include "app/byte_cursor.h"
#include "fsimage/lfs_ctz.h"
#include "fsimage/lfs_disk.h"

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

// Pointer 0 of a block: the block before it in a list.
uint32_t previous_block(const LfsDevice& dev, uint32_t block)
{
    uint8_t word[4];
    if (dev.read(block, 0, word, sizeof(word)) < 0) return LFS_BLOCK_NULL;
    return ByteCursor(word, sizeof(word)).u32le();
}

// Every block leads, through its pointer 0, to another one. Followed from a list's
// head, that chain passes some blocks once, and then leaves the image, reaches a block
// a pair is read from, or comes back to a block it passed. How many blocks that is, and
// where it stops, is found once for each block, so that files leading to the same
// blocks cost nothing more.
class Chains {
public:
    Chains(const LfsDevice& dev, const std::set<uint32_t>& pair_blocks)
        : dev_(dev), state_(dev.block_count(), unknown), sound_(dev.block_count()), stop_(dev.block_count())
    {
        for (uint32_t block : pair_blocks) {
            if (dev.valid_block(block)) state_[block] = pair;
        }
    }

    bool is_pair(uint32_t block) const { return dev_.valid_block(block) && state_[block] == pair; }

    // The blocks the chain from `head` passes once, and the block it stops at
    // (LFS_BLOCK_NULL, or any other block off the device, when it leaves the image).
    uint32_t follow(uint32_t head, uint32_t* stop)
    {
        std::vector<uint32_t> path;
        uint32_t block = head;
        uint32_t sound = 0;
        *stop = block;
        for (;;) {
            if (!dev_.valid_block(block) || state_[block] == pair) break;
            if (state_[block] == on_path) {
                // Each block from there on passes all of them, then comes back to itself.
                const size_t first = sound_[block];
                const uint32_t loop = static_cast<uint32_t>(path.size() - first);
                for (size_t i = first; i < path.size(); ++i) settle(path[i], loop, path[i]);
                path.resize(first);
            }
            if (state_[block] == known) {
                sound = sound_[block];
                *stop = stop_[block];
                break;
            }
            state_[block] = on_path;
            sound_[block] = static_cast<uint32_t>(path.size());
            path.push_back(block);
            block = previous_block(dev_, block);
            *stop = block;
        }
        while (!path.empty()) {
            settle(path.back(), ++sound, *stop);
            path.pop_back();
        }
        return sound;
    }

private:
    enum State : uint8_t { unknown, on_path, known, pair };

    void settle(uint32_t block, uint32_t sound, uint32_t stop)
    {
        state_[block] = known;
        sound_[block] = sound;
        stop_[block] = stop;
    }

    const LfsDevice& dev_;
    std::vector<uint8_t> state_;
    std::vector<uint32_t> sound_;  // while on the path: the block's place on it
    std::vector<uint32_t> stop_;
};

// Marks the files whose own list is unsound; the others keep their block count in `counts`.
void check_lists(const LfsDevice& dev, const LfsMetaBlocks& meta, const std::vector<LfsNode*>& files,
                 std::vector<uint64_t>& counts)
{
    Chains chains(dev, meta.current());
    counts.assign(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        LfsNode& file = *files[i];
        counts[i] = lfs_ctz_blocks(dev.block_size(), file.size);
        if (counts[i] == 0) continue;
        uint32_t stop = 0;
        if (chains.follow(file.ctz_head, &stop) >= counts[i]) continue;
        if (!dev.valid_block(stop)) {
            file.damage = "its data list leads outside the image";
        } else if (chains.is_pair(stop)) {
            file.damage = "its data list runs into block " + std::to_string(stop) + " of a metadata pair";
        } else {
            file.damage = "its data list passes block " + std::to_string(stop) + " twice";
        }
    }
}

void mark_shared(LfsNode& file, uint32_t block, const LfsNode& other)
{
    if (!file.damaged()) {
        file.damage = "its data list shares block " + std::to_string(block) + " with '" + lfs_node_path(other) + "'";
    }
}

// Gives each block of the sound lists to its file; two files that meet are both
// damaged, and the later one's walk ends there.
void claim_blocks(const LfsDevice& dev, const LfsMetaBlocks& meta, const std::vector<LfsNode*>& files,
                  const std::vector<uint64_t>& counts, std::vector<std::string>& warnings)
{
    constexpr uint32_t kFree = 0;
    constexpr uint32_t kOlderHalf = 1;
    constexpr uint32_t kFirstFile = 2;
    std::vector<uint32_t> owner(dev.block_count(), kFree);
    for (uint32_t block : meta.older()) {
        if (dev.valid_block(block)) owner[block] = kOlderHalf;
    }
    std::map<size_t, std::vector<uint32_t>> in_older_halves;  // by file, from the head back
    for (size_t i = 0; i < files.size(); ++i) {
        LfsNode& file = *files[i];
        if (file.damaged()) continue;
        uint32_t block = file.ctz_head;
        for (uint64_t k = 0; k < counts[i]; ++k) {
            if (k > 0) block = previous_block(dev, block);
            if (owner[block] >= kFirstFile) {
                LfsNode& other = *files[owner[block] - kFirstFile];
                mark_shared(file, block, other);
                mark_shared(other, block, file);
                break;
            }
            if (owner[block] == kOlderHalf) in_older_halves[i].push_back(block);
            owner[block] = kFirstFile + static_cast<uint32_t>(i);
        }
    }
    for (const auto& item : in_older_halves) {
        const LfsNode& file = *files[item.first];
        if (file.damaged()) continue;
        for (auto it = item.second.rbegin(); it != item.second.rend(); ++it) {
            warnings.push_back("block " + std::to_string(*it) + " of '" + lfs_node_path(file) +
                               "' is also the older half of a metadata pair");
        }
    }
}

}  // namespace

void lfs_check_block_owners(const LfsDevice& dev, const LfsMetaBlocks& meta, LfsNode& root,
                            std::vector<std::string>& warnings)
{
    const std::vector<LfsNode*> files = files_in_image(root);
    std::vector<uint64_t> counts;
    check_lists(dev, meta, files, counts);
    claim_blocks(dev, meta, files, counts, warnings);
}
