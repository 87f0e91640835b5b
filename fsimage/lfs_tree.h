// The mounted file system as our volume keeps it: a tree of directories and files
// with their attributes, read from the image at mount and written back as one fresh,
// compacted layout. Also the rules that decide how the tree is cut into metadata
// pairs, shared by the space accounting and the writer so that both always agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Deepest directory nesting the volume reads or makes; deeper trees in an image are
// treated as damaged (their walk would otherwise exhaust the stack).
constexpr uint32_t LFS_MAX_DEPTH = 2048;

struct lfs_geometry_t {
    uint32_t block_size = 0;
    uint32_t block_count = 0;
    uint32_t prog_size = 0;
    uint32_t name_max = 0;
    uint32_t file_max = 0;
    uint32_t attr_max = 0;
    uint32_t inline_max = 0;      // files up to this size live in their metadata entry
    uint32_t pair_threshold = 0;  // entry bytes a metadata pair is filled with at most
};

// Contents a file takes from outside the volume, given in order when they are needed
// (at the latest when the volume is written back), so that they are never held whole.
class LfsSource {
public:
    virtual ~LfsSource() = default;
    // The next `size` bytes of the contents into `buffer`; 0 or a negative code.
    virtual int read(uint8_t* buffer, size_t size) = 0;
};

struct LfsAttr {
    uint8_t type;
    std::vector<uint8_t> value;
};

struct LfsNode {
    bool is_dir = false;
    std::string name;
    LfsNode* parent = nullptr;
    std::vector<LfsAttr> attrs;  // in the order they were first set
    // Why its structure in the image cannot be read; empty when it can. A damaged
    // entry is listed, but cannot be opened.
    std::string damage;

    // Files. Contents are in `data` once loaded; until then they are in `source`, or,
    // for a file mounted from the image, in the image as a CTZ list at ctz_head (an
    // inline file is loaded at mount). Reading alone never loads a CTZ list.
    uint32_t size = 0;
    std::vector<uint8_t> data;
    bool loaded = true;
    uint32_t ctz_head = 0;
    std::unique_ptr<LfsSource> source;
    int writers = 0;           // open handles that may write
    uint32_t ctz_blocks = 0;   // blocks its contents are accounted with

    // Directories: children in name order, and the pairs accounted for them.
    std::vector<std::unique_ptr<LfsNode>> children;
    uint32_t pairs = 0;
    uint32_t depth = 0;  // 0 for the root

    bool damaged() const { return !damage.empty(); }
    const LfsAttr* find_attr(uint8_t type) const;
    // Index of the child named `name`, or children.size().
    size_t find_child(const std::string& name) const;
    // Where a child named `name` goes to keep the name order.
    size_t insert_position(const std::string& name) const;
};

bool lfs_name_less(const std::string& a, const std::string& b);
// The node's path from the root, "/" for the root itself.
std::string lfs_node_path(const LfsNode& node);

// Metadata bytes of a node's entry in its parent: name, struct and attributes. A file
// open for writing counts with the largest struct it can have, so that writing into it
// never needs more metadata room than was accounted when it was opened.
uint32_t lfs_entry_bytes(const LfsNode& node, const lfs_geometry_t& g);
// Metadata bytes of the superblock entry, which carries the root's attributes.
uint32_t lfs_superblock_entry_bytes(const LfsNode& root);
// A single entry of this size still fits a metadata block of its own.
bool lfs_entry_fits_pair(uint32_t bytes, const lfs_geometry_t& g);
// How a directory's entries (the superblock entry first for the root) are cut into
// metadata pairs: the index of each pair's first entry. An empty directory has one
// pair. Cutting is greedy, so smaller entries never need more pairs.
std::vector<size_t> lfs_cut_pairs(const LfsNode& dir, const lfs_geometry_t& g);
// Whether a file of this size is kept inline in its entry.
inline bool lfs_is_inline(uint32_t size, const lfs_geometry_t& g) { return size <= g.inline_max; }
