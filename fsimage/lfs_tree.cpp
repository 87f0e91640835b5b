/*
 * Keeps the mounted tree's helpers and its metadata sizing. Names are ordered with
 * lfs_name_compare, and children are kept sorted so that lookups and insert points use binary
 * search. lfs_entry_bytes and lfs_superblock_entry_bytes give each entry's metadata size, and
 * lfs_cut_pairs packs these sizes greedily into metadata pairs.
 */
#include "fsimage/lfs_tree.h"

#include <algorithm>

#include "fsimage/lfs_disk.h"

bool lfs_name_less(const std::string& a, const std::string& b)
{
    return lfs_name_compare(a.data(), a.size(), b.data(), b.size()) < 0;
}

std::string lfs_node_path(const LfsNode& node)
{
    if (node.parent == nullptr) return "/";
    std::vector<const std::string*> names;
    // Names are gathered from the node up to the root, then joined in reverse. For example, b
    // under a gives "/a/b".
    for (const LfsNode* n = &node; n->parent != nullptr; n = n->parent) names.push_back(&n->name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
    return path;
}

const LfsAttr* LfsNode::find_attr(uint8_t type) const
{
    for (const LfsAttr& attr : attrs) {
        if (attr.type == type) return &attr;
    }
    return nullptr;
}

size_t LfsNode::find_child(const std::string& child) const
{
    // This relies on children being sorted by lfs_name_less, as lower_bound requires.
    const size_t at = insert_position(child);
    return at < children.size() && children[at]->name == child ? at : children.size();
}

size_t LfsNode::insert_position(const std::string& child) const
{
    auto it = std::lower_bound(children.begin(), children.end(), child,
                               [](const std::unique_ptr<LfsNode>& n, const std::string& key) {
                                   return lfs_name_less(n->name, key);
                               });
    return static_cast<size_t>(it - children.begin());
}

namespace {

uint32_t attr_bytes(const LfsNode& node)
{
    uint32_t bytes = 0;
    // Each attribute costs its 4-byte tag plus its value.
    for (const LfsAttr& attr : node.attrs) bytes += 4 + static_cast<uint32_t>(attr.value.size());
    return bytes;
}

}  // namespace

uint32_t lfs_entry_bytes(const LfsNode& node, const lfs_geometry_t& g)
{
    uint32_t struct_bytes;
    if (node.is_dir) {
        struct_bytes = 8;
    } else if (node.writers > 0) {
        // A writable file reserves its largest possible struct, either inline data up to
        // inline_max or an 8-byte CTZ struct.
        struct_bytes = std::max<uint32_t>(g.inline_max, 8);
    } else {
        struct_bytes = lfs_is_inline(node.size, g) ? node.size : 8;
    }
    // The size is the name tag, the name, the struct tag and the struct. For example, a 10-byte
    // file named "ab" with inline_max 32 takes 4+2+4+10 = 20 bytes.
    return 4 + static_cast<uint32_t>(node.name.size()) + 4 + struct_bytes + attr_bytes(node);
}

uint32_t lfs_superblock_entry_bytes(const LfsNode& root)
{
    return 4 + static_cast<uint32_t>(LFS_MAGIC_LEN) + 4 + static_cast<uint32_t>(LFS_SUPERBLOCK_LEN) +
           attr_bytes(root);
}

bool lfs_entry_fits_pair(uint32_t bytes, const lfs_geometry_t& g)
{
    return bytes <= g.block_size - LFS_COMMIT_OVERHEAD;
}

std::vector<size_t> lfs_cut_pairs(const LfsNode& dir, const lfs_geometry_t& g)
{
    // Starting with 0 gives an empty directory one pair.
    std::vector<size_t> starts{0};
    uint32_t bytes = 0;
    uint32_t count = 0;
    const bool root = dir.parent == nullptr;
    const size_t total = dir.children.size() + (root ? 1 : 0);
    for (size_t i = 0; i < total; ++i) {
        const uint32_t entry = root && i == 0 ? lfs_superblock_entry_bytes(dir)
                                              : lfs_entry_bytes(*dir.children[i - (root ? 1 : 0)], g);
        // count > 0 keeps an entry larger than the threshold alone in its own pair. For example,
        // with a threshold of 100, entries of 60, 50 and 30 give starts {0, 1}.
        if (count > 0 && (count == LFS_PAIR_ENTRY_MAX || bytes + entry > g.pair_threshold)) {
            starts.push_back(i);
            bytes = 0;
            count = 0;
        }
        bytes += entry;
        ++count;
    }
    return starts;
}
