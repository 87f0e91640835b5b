// Writing a tree as a fresh layout: every directory cut into metadata pairs (the
// root's first pair at {0, 1}), the pairs threaded into one list in depth-first
// order, one commit in the first block of each pair, the second left erased, and the
// CTZ lists after the pairs. Every block is erased once and programmed at most once;
// contents from a source pass through a buffer of kFeedPiece bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/le_bytes.h"
#include "fsimage/lfs_ctz.h"
#include "fsimage/lfs_disk.h"
#include "fsimage/lfs_volume.h"

namespace {

// How much of a source is read at a time.
constexpr size_t kFeedPiece = 1 << 20;

// A file's contents in order: from memory, or from its source a piece at a time.
class ContentFeed {
public:
    explicit ContentFeed(const LfsNode& node) : node_(node) {}

    int operator()(uint8_t* out, size_t size)
    {
        if (!node_.source) {
            if (size > node_.data.size() - done_) return LFS_ERR_INVAL;
            memcpy(out, node_.data.data() + done_, size);
            done_ += size;
            return LFS_ERR_OK;
        }
        while (size > 0) {
            if (at_ == held_) {
                int rc = refill();
                if (rc < 0) return rc;
            }
            const size_t take = std::min(size, held_ - at_);
            memcpy(out, piece_.get() + at_, take);
            out += take;
            at_ += take;
            size -= take;
        }
        return LFS_ERR_OK;
    }

private:
    int refill()
    {
        if (!piece_) piece_.reset(new uint8_t[kFeedPiece]);
        held_ = static_cast<size_t>(std::min<uint64_t>(kFeedPiece, node_.size - done_));
        at_ = 0;
        if (held_ == 0) return LFS_ERR_INVAL;
        done_ += held_;
        return node_.source->read(piece_.get(), held_);
    }

    const LfsNode& node_;
    uint64_t done_ = 0;  // bytes taken from the data or the source
    std::unique_ptr<uint8_t[]> piece_;
    size_t held_ = 0;
    size_t at_ = 0;
};

// One commit being composed over the erased contents of a block.
class CommitWriter {
public:
    CommitWriter(std::vector<uint8_t>& block, uint32_t revision) : block_(block)
    {
        put_le32(block_.data(), revision);
        crc_ = lfs_crc(0xFFFFFFFF, block_.data(), 4);
    }

    void tag(uint32_t type, uint32_t id, const void* data, size_t len)
    {
        // The space accounting keeps every commit inside its block; a plan that breaks
        // that promise fails instead of writing past it.
        if (off_ + 4 + len + 8 > block_.size()) overflow_ = true;
        if (overflow_) return;
        const uint32_t tag = lfs_mktag(type, id, static_cast<uint32_t>(len));
        put_be32(&block_[off_], tag ^ prev_);
        if (len) memcpy(&block_[off_ + 4], data, len);
        crc_ = lfs_crc(crc_, &block_[off_], 4 + len);
        prev_ = tag;
        off_ += 4 + len;
    }

    void pair_tag(uint32_t type, uint32_t id, uint32_t first_block)
    {
        uint8_t pair[8];
        put_le32(pair, first_block);
        put_le32(pair + 4, first_block + 1);
        tag(type, id, pair, sizeof(pair));
    }

    // Closes the commit on a program boundary; returns the bytes to program, 0 when the
    // commit does not fit its block. The checksum tag's valid-state bit makes whatever
    // follows the commit read as an unwritten tag.
    size_t finish(uint32_t prog_size)
    {
        const size_t end = (off_ + 8 + prog_size - 1) / prog_size * prog_size;
        if (overflow_ || end > block_.size()) return 0;
        const uint8_t next = end < block_.size() ? block_[end] : 0xFF;
        const uint32_t type = LFS_TYPE_CRC | ((~next >> 7) & 1u);
        const uint32_t tag = lfs_mktag(type, LFS_ID_NONE, static_cast<uint32_t>(end - (off_ + 4)));
        put_be32(&block_[off_], tag ^ prev_);
        crc_ = lfs_crc(crc_, &block_[off_], 4);
        put_le32(&block_[off_ + 4], crc_);
        return end;
    }

private:
    std::vector<uint8_t>& block_;
    size_t off_ = 4;
    bool overflow_ = false;
    uint32_t prev_ = 0xFFFFFFFF;
    uint32_t crc_ = 0;
};

struct PairPlan {
    LfsNode* dir;
    size_t first;  // entry range in the directory (the superblock entry is entry 0 of the root)
    size_t end;
    uint32_t block;
};

class LayoutWriter {
public:
    LayoutWriter(const LfsDevice& dev, const lfs_geometry_t& g) : dev_(dev), g_(g) {}

    int write(LfsNode& root, bool whole_device)
    {
        int rc = load_contents(root);
        if (rc < 0) return rc;
        plan(root);
        if (next_block_ > g_.block_count) return LFS_ERR_NOSPC;
        for (size_t i = 0; i < pairs_.size(); ++i) {
            rc = write_pair(i);
            if (rc < 0) return rc;
        }
        for (auto& file : ctz_) {
            ContentFeed feed(*file.first);
            rc = lfs_ctz_write(dev_, file.second, file.first->size,
                               [&feed](uint8_t* out, size_t size) { return feed(out, size); });
            file.first->source.reset();  // its host file, say, is closed as soon as it is copied
            if (rc < 0) return rc;
        }
        for (uint64_t b = next_block_; whole_device && b < g_.block_count; ++b) {
            rc = dev_.erase(static_cast<uint32_t>(b));
            if (rc < 0) return rc;
        }
        return dev_.sync();
    }

private:
    // Contents still in the image are read before the erase overwrites them.
    static std::vector<LfsNode*> all_nodes(LfsNode& root)
    {
        std::vector<LfsNode*> nodes{&root};
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (auto& child : nodes[i]->children) nodes.push_back(child.get());
        }
        return nodes;
    }

    int load_contents(LfsNode& root)
    {
        for (LfsNode* node : all_nodes(root)) {
            if (node->damaged()) return LFS_ERR_CORRUPT;
            if (node->is_dir || node->loaded || node->source) continue;
            int rc = lfs_ctz_read(dev_, node->ctz_head, node->size, node->data);
            if (rc < 0) return rc;
            node->loaded = true;
        }
        return 0;
    }

    void plan(LfsNode& root)
    {
        std::vector<LfsNode*> stack{&root};
        while (!stack.empty()) {
            LfsNode* dir = stack.back();
            stack.pop_back();
            const size_t entries = dir->children.size() + (dir == &root ? 1 : 0);
            std::vector<size_t> starts = lfs_cut_pairs(*dir, g_);
            for (size_t k = 0; k < starts.size(); ++k) {
                const size_t end = k + 1 < starts.size() ? starts[k + 1] : entries;
                const uint32_t block = static_cast<uint32_t>(next_block_);
                pairs_.push_back({dir, starts[k], end, block});
                if (k == 0) dir_block_[dir] = block;
                next_block_ += 2;
            }
            for (auto it = dir->children.rbegin(); it != dir->children.rend(); ++it) {
                if ((*it)->is_dir) stack.push_back(it->get());
            }
        }
        for (const PairPlan& pair : pairs_) {
            for (size_t i = pair.first; i < pair.end; ++i) {
                LfsNode* node = entry(pair, i);
                if (node == nullptr || node->is_dir || lfs_is_inline(node->size, g_)) continue;
                std::vector<uint32_t> blocks(static_cast<size_t>(lfs_ctz_blocks(g_.block_size, node->size)));
                for (uint32_t& b : blocks) b = static_cast<uint32_t>(next_block_++);
                ctz_.push_back({node, std::move(blocks)});
                head_[node] = ctz_.back().second.back();
            }
        }
    }

    // Entry i of a pair's directory; null for the superblock entry.
    static LfsNode* entry(const PairPlan& pair, size_t i)
    {
        const bool root = pair.dir->parent == nullptr;
        if (root && i == 0) return nullptr;
        return pair.dir->children[i - (root ? 1 : 0)].get();
    }

    void write_superblock(CommitWriter& commit, const LfsNode& root) const
    {
        uint8_t fields[LFS_SUPERBLOCK_LEN];
        const uint32_t values[] = {LFS_DISK_VERSION_2_0, g_.block_size, g_.block_count,
                                   g_.name_max,          g_.file_max,   g_.attr_max};
        for (size_t k = 0; k < 6; ++k) put_le32(fields + 4 * k, values[k]);
        commit.tag(LFS_TYPE_NAME_SUPERBLOCK, 0, LFS_MAGIC, LFS_MAGIC_LEN);
        commit.tag(LFS_TYPE_INLINESTRUCT, 0, fields, sizeof(fields));
        write_attrs(commit, 0, root);
    }

    static void write_attrs(CommitWriter& commit, uint32_t id, const LfsNode& node)
    {
        for (const LfsAttr& attr : node.attrs) {
            commit.tag(LFS_TYPE_USERATTR | attr.type, id, attr.value.data(), attr.value.size());
        }
    }

    void write_entry(CommitWriter& commit, uint32_t id, const LfsNode& node) const
    {
        commit.tag(node.is_dir ? LFS_TYPE_NAME_DIR : LFS_TYPE_NAME_REG, id, node.name.data(), node.name.size());
        if (node.is_dir) {
            commit.pair_tag(LFS_TYPE_DIRSTRUCT, id, dir_block_.at(&node));
        } else if (lfs_is_inline(node.size, g_)) {
            commit.tag(LFS_TYPE_INLINESTRUCT, id, node.data.data(), node.size);
        } else {
            uint8_t ctz[8];
            put_le32(ctz, head_.at(&node));
            put_le32(ctz + 4, node.size);
            commit.tag(LFS_TYPE_CTZSTRUCT, id, ctz, sizeof(ctz));
        }
        write_attrs(commit, id, node);
    }

    int write_pair(size_t index)
    {
        const PairPlan& pair = pairs_[index];
        int rc = dev_.erase(pair.block);
        if (rc == 0) rc = dev_.erase(pair.block + 1);
        std::vector<uint8_t> block;
        if (rc == 0) rc = dev_.read_block(pair.block, block);  // the erased contents
        if (rc < 0) return rc;
        CommitWriter commit(block, 1);
        for (size_t i = pair.first; i < pair.end; ++i) {
            const LfsNode* node = entry(pair, i);
            const uint32_t id = static_cast<uint32_t>(i - pair.first);
            if (node == nullptr) {
                write_superblock(commit, *pair.dir);
            } else {
                write_entry(commit, id, *node);
            }
        }
        if (index + 1 < pairs_.size()) {
            const PairPlan& next = pairs_[index + 1];
            commit.pair_tag(next.dir == pair.dir ? LFS_TYPE_HARDTAIL : LFS_TYPE_SOFTTAIL, LFS_ID_NONE, next.block);
        }
        const size_t used = commit.finish(g_.prog_size);
        if (used == 0) return LFS_ERR_NOSPC;
        return dev_.prog_block(pair.block, block, static_cast<uint32_t>(used));
    }

    const LfsDevice& dev_;
    const lfs_geometry_t& g_;
    std::vector<PairPlan> pairs_;
    std::vector<std::pair<LfsNode*, std::vector<uint32_t>>> ctz_;
    std::unordered_map<const LfsNode*, uint32_t> dir_block_;
    std::unordered_map<const LfsNode*, uint32_t> head_;
    uint64_t next_block_ = 0;
};

}  // namespace

int lfs_write_tree(const LfsDevice& dev, const lfs_geometry_t& g, LfsNode& root, bool whole_device)
{
    return LayoutWriter(dev, g).write(root, whole_device);
}
