// Mounting: the global list of metadata pairs from {0, 1} gives the root (the last
// pair carrying a superblock) and the global state; the directory tree is then read
// from the root through directory structs and hard tails, and every file's CTZ list
// is followed to see that it owns its blocks (a file that does not is damaged). A path
// names one entry: a directory holding one name twice is damage that no reader could
// serve.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/byte_cursor.h"
#include "fsimage/lfs_block_owners.h"
#include "fsimage/lfs_disk.h"
#include "fsimage/lfs_mdir.h"
#include "fsimage/lfs_volume.h"

namespace {

std::string pair_text(const uint32_t pair[2])
{
    char text[48];
    snprintf(text, sizeof(text), "{%u, %u}", pair[0], pair[1]);
    return text;
}

bool shares_block(const uint32_t a[2], const uint32_t b[2])
{
    return a[0] == b[0] || a[0] == b[1] || a[1] == b[0] || a[1] == b[1];
}

bool is_superblock(const lfs_mdir_t& m)
{
    return !m.entries.empty() && m.entries[0].name_type == LFS_TYPE_NAME_SUPERBLOCK &&
           m.entries[0].name == LFS_MAGIC;
}

// Checks a superblock against the geometry and narrows the geometry's limits to it.
bool apply_superblock(const lfs_mdir_entry_t& e, lfs_geometry_t& g, std::string& reason)
{
    if (e.struct_type != LFS_TYPE_INLINESTRUCT) {
        reason = "the superblock has no fields";
        return false;
    }
    // Fields the entry is too short for read as zero.
    uint8_t fields[LFS_SUPERBLOCK_LEN] = {};
    ByteCursor(e.struct_data).copy(fields, std::min(e.struct_data.size(), sizeof(fields)));
    ByteCursor cur(fields, sizeof(fields));
    lfs_superblock_t sb;
    sb.version = cur.u32le();
    sb.block_size = cur.u32le();
    sb.block_count = cur.u32le();
    sb.name_max = cur.u32le();
    sb.file_max = cur.u32le();
    sb.attr_max = cur.u32le();
    char text[96];
    if (sb.version >> 16 != 2 || (sb.version & 0xFFFF) > (LFS_DISK_VERSION_2_1 & 0xFFFF)) {
        snprintf(text, sizeof(text), "unsupported disk version %u.%u", sb.version >> 16, sb.version & 0xFFFF);
    } else if (sb.block_size != g.block_size) {
        snprintf(text, sizeof(text), "the image has blocks of %u bytes, not %u", sb.block_size, g.block_size);
    } else if (sb.block_count != g.block_count) {
        snprintf(text, sizeof(text), "the image has %u blocks, not %u", sb.block_count, g.block_count);
    } else if (sb.name_max > g.name_max || sb.file_max > g.file_max || sb.attr_max > g.attr_max) {
        snprintf(text, sizeof(text), "the image's name, file or attribute limit exceeds ours");
    } else {
        if (sb.name_max) g.name_max = sb.name_max;
        if (sb.file_max) g.file_max = sb.file_max;
        if (sb.attr_max) g.attr_max = sb.attr_max;
        g.inline_max = std::min(g.inline_max, g.attr_max);
        return true;
    }
    reason = text;
    return false;
}

struct Move {
    bool pending = false;
    uint32_t id = 0;
    uint32_t pair[2] = {0, 0};
};

class TreeReader {
    // Directories still to read, with the first pair of each.
    using Work = std::vector<std::pair<LfsNode*, std::pair<uint32_t, uint32_t>>>;

public:
    TreeReader(const LfsDevice& dev, lfs_geometry_t& g) : dev_(dev), g_(g) {}

    int load(std::unique_ptr<LfsNode>& root, std::string& reason, std::vector<std::string>& warnings)
    {
        uint32_t root_pair[2] = {0, 1};
        int rc = walk_global_list(root_pair, reason);
        if (rc < 0) return rc;
        root.reset(new LfsNode());
        root->is_dir = true;
        // The root's attributes sit on its superblock entry.
        for (auto& attr : cache_[root_pair[0]].entries[0].attrs) root->attrs.push_back({attr.first, attr.second});

        Work work{{root.get(), {root_pair[0], root_pair[1]}}};
        while (!work.empty()) {
            auto item = work.back();
            work.pop_back();
            read_directory(*item.first, item.second.first, item.second.second, work);
            if (!unique_names(*item.first, reason)) return LFS_ERR_CORRUPT;
        }
        lfs_check_block_owners(dev_, meta_, *root, warnings);
        return LFS_ERR_OK;
    }

private:
    int fetch(const uint32_t pair[2], const lfs_mdir_t** out)
    {
        auto it = cache_.find(pair[0]);
        if (it == cache_.end() || it->second.pair[1] != pair[1]) {
            lfs_mdir_t m;
            int rc = lfs_mdir_fetch(dev_, pair[0], pair[1], m);
            if (rc < 0) return rc;
            it = cache_.insert_or_assign(pair[0], std::move(m)).first;
        }
        *out = &it->second;
        return 0;
    }

    int walk_global_list(uint32_t root_pair[2], std::string& reason)
    {
        uint32_t pair[2] = {0, 1};
        uint8_t gstate[12] = {};
        bool found = false;
        for (;;) {
            if (list_blocks_.count(pair[0]) || list_blocks_.count(pair[1])) {
                reason = "the metadata list loops back to " + pair_text(pair);
                return LFS_ERR_CORRUPT;
            }
            list_blocks_.insert(pair[0]);
            list_blocks_.insert(pair[1]);
            const lfs_mdir_t* m = nullptr;
            int rc = fetch(pair, &m);
            if (rc < 0) {
                reason = "no valid metadata in blocks " + pair_text(pair);
                return rc;
            }
            meta_.add(*m);
            for (size_t i = 0; i < sizeof(gstate); ++i) gstate[i] ^= m->gstate[i];
            if (is_superblock(*m)) {
                if (!apply_superblock(m->entries[0], g_, reason)) return LFS_ERR_INVAL;
                root_pair[0] = pair[0];
                root_pair[1] = pair[1];
                found = true;
            }
            if (!m->has_tail || m->tail[0] == LFS_BLOCK_NULL || m->tail[1] == LFS_BLOCK_NULL) break;
            pair[0] = m->tail[0];
            pair[1] = m->tail[1];
        }
        if (!found) {
            reason = "no littlefs superblock found";
            return LFS_ERR_CORRUPT;
        }
        ByteCursor cur(gstate, sizeof(gstate));
        const uint32_t tag = cur.u32le();
        move_.pending = lfs_tag_type(tag) == LFS_TYPE_DELETE;
        move_.id = lfs_tag_id(tag);
        move_.pair[0] = cur.u32le();
        move_.pair[1] = cur.u32le();
        return 0;
    }

    // The entries of every pair of one directory become its children; directories among
    // them are queued. A directory whose pairs cannot be read or are shared with another
    // directory is marked damaged instead.
    void read_directory(LfsNode& dir, uint32_t a, uint32_t b, Work& work)
    {
        uint32_t pair[2] = {a, b};
        std::vector<std::unique_ptr<LfsNode>> children;
        Work subdirs;  // queued only once the whole directory was read
        for (;;) {
            const lfs_mdir_t* m = nullptr;
            if (dir_blocks_.count(pair[0]) || dir_blocks_.count(pair[1])) {
                dir.damage = "its metadata blocks " + pair_text(pair) + " belong to another directory";
                return;
            }
            if (fetch(pair, &m) < 0) {
                dir.damage = "no valid metadata in blocks " + pair_text(pair);
                return;
            }
            meta_.add(*m);
            dir_blocks_.insert(pair[0]);
            dir_blocks_.insert(pair[1]);
            const bool moved_from_here = move_.pending && shares_block(pair, move_.pair);
            for (size_t id = 0; id < m->entries.size(); ++id) {
                if (moved_from_here && id == move_.id) continue;  // already copied to its new place
                std::unique_ptr<LfsNode> child = make_node(m->entries[id], dir, subdirs);
                if (child) children.push_back(std::move(child));
            }
            if (!m->has_tail || !m->split) break;
            pair[0] = m->tail[0];
            pair[1] = m->tail[1];
        }
        std::stable_sort(children.begin(), children.end(),
                         [](const std::unique_ptr<LfsNode>& x, const std::unique_ptr<LfsNode>& y) {
                             return lfs_name_less(x->name, y->name);
                         });
        dir.children = std::move(children);
        work.insert(work.end(), subdirs.begin(), subdirs.end());
    }

    // The children are in name order, so a name given twice sits side by side.
    static bool unique_names(const LfsNode& dir, std::string& reason)
    {
        for (size_t i = 1; i < dir.children.size(); ++i) {
            if (dir.children[i]->name != dir.children[i - 1]->name) continue;
            reason = "directory '" + lfs_node_path(dir) + "' holds two entries named '" + dir.children[i]->name + "'";
            return false;
        }
        return true;
    }

    std::unique_ptr<LfsNode> make_node(const lfs_mdir_entry_t& e, LfsNode& parent, Work& subdirs)
    {
        if (e.name_type != LFS_TYPE_NAME_REG && e.name_type != LFS_TYPE_NAME_DIR) return nullptr;
        std::unique_ptr<LfsNode> node(new LfsNode());
        node->name = e.name;
        node->parent = &parent;
        node->is_dir = e.name_type == LFS_TYPE_NAME_DIR;
        for (auto& attr : e.attrs) node->attrs.push_back({attr.first, attr.second});
        ByteCursor data(e.struct_data);
        const uint32_t first = data.u32le();
        const uint32_t second = data.u32le();
        const bool two_words = data.ok() && data.at_end();
        if (node->is_dir) {
            node->depth = parent.depth + 1;
            if (e.struct_type != LFS_TYPE_DIRSTRUCT || !two_words) {
                node->damage = "its entry names no metadata pair";
            } else if (node->depth > LFS_MAX_DEPTH) {
                node->damage = "it lies more than " + std::to_string(LFS_MAX_DEPTH) + " directories deep";
            } else {
                subdirs.push_back({node.get(), {first, second}});
            }
        } else if (e.struct_type == LFS_TYPE_INLINESTRUCT) {
            node->data = e.struct_data;
            node->size = static_cast<uint32_t>(e.struct_data.size());
        } else if (e.struct_type != LFS_TYPE_CTZSTRUCT || !two_words) {
            node->damage = "its entry describes no contents";
        } else if (second > g_.file_max) {
            node->damage = "its size " + std::to_string(second) + " exceeds the largest file of " +
                           std::to_string(g_.file_max) + " bytes";
        } else {
            node->ctz_head = first;
            node->size = second;
            node->loaded = false;
        }
        return node;
    }

    const LfsDevice& dev_;
    lfs_geometry_t& g_;
    std::map<uint32_t, lfs_mdir_t> cache_;  // fetched pairs by first block
    std::set<uint32_t> list_blocks_;        // blocks of the pairs on the global list
    std::set<uint32_t> dir_blocks_;         // blocks of pairs already given to a directory
    LfsMetaBlocks meta_;                    // every pair read
    Move move_;
};

}  // namespace

int lfs_load_tree(const LfsDevice& dev, lfs_geometry_t& g, std::unique_ptr<LfsNode>& root, std::string& reason,
                  std::vector<std::string>& warnings)
{
    return TreeReader(dev, g).load(root, reason, warnings);
}
