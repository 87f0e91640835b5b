/*
 * Implements the littlefs volume over an in-memory tree. Mount turns the configuration into a
 * geometry, loads the image's tree with lfs_load_tree and totals the blocks its rewritten layout
 * would take. Each change edits the tree, re-totals the affected entries through account_dir,
 * account_file and settle, and undoes itself when that returns LFS_ERR_NOSPC. Unmount writes the
 * tree back only when it is dirty. The totals in lfs_t are kept by swapping each node's old share
 * (its pairs and ctz_blocks) for the new one. File contents stay in their source or the image
 * until a write or a source forces a load.
 */
#include "fsimage/littlefs.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "fsimage/lfs_ctz.h"
#include "fsimage/lfs_device.h"
#include "fsimage/lfs_disk.h"
#include "fsimage/lfs_volume.h"

// Each known LFS_ERR code maps to one sentence; any other value gives "unknown". Format and
// write-back failures store this text in lfs->reason.
const char* lfs_error_text(int code)
{
    switch (code) {
    case LFS_ERR_OK: return "Success.";
    case LFS_ERR_IO: return "Block device error.";
    case LFS_ERR_CORRUPT: return "Corrupted file system.";
    case LFS_ERR_NOENT: return "No such file or directory.";
    case LFS_ERR_EXIST: return "Entry already exists.";
    case LFS_ERR_NOTDIR: return "Not a directory.";
    case LFS_ERR_ISDIR: return "Is a directory.";
    case LFS_ERR_BADF: return "Bad file handle.";
    case LFS_ERR_FBIG: return "File too large.";
    case LFS_ERR_INVAL: return "Invalid argument.";
    case LFS_ERR_NOSPC: return "File system is full.";
    case LFS_ERR_NOATTR: return "No such attribute.";
    case LFS_ERR_NAMETOOLONG: return "Name too long.";
    default: return "unknown";
    }
}

namespace {

// A zero unit gives false instead of dividing by zero, so zero sizes are rejected through this
// check too.
bool multiple(uint32_t value, uint32_t unit)
{
    return unit != 0 && value % unit == 0;
}

// The configurations the format and our layout can serve.
bool make_geometry(const lfs_config_t& c, lfs_geometry_t& g, std::string& reason)
{
    // An empty reason means success; the chain below sets at most one reason, the first check that
    // fails.
    reason.clear();
    if (!c.read || !c.prog || !c.erase || !c.sync) {
        reason = "block-device callbacks missing";
    } else if (c.read_size == 0 || c.prog_size == 0 || c.cache_size == 0 || !multiple(c.cache_size, c.read_size) ||
               !multiple(c.cache_size, c.prog_size) || !multiple(c.block_size, c.cache_size) ||
               c.prog_size + 8 > LFS_MAX_TAG_LEN) {
        // Reached when a size is zero, the cache is not a multiple of both the read and program
        // sizes, the block is not a multiple of the cache, or a program unit plus 8 bytes exceeds
        // the longest tag. For example, read 16, program 16, cache 64 and block 4096 pass.
        reason = "read, program and cache sizes do not fit the block size";
    } else if (c.block_size < 128) {
        reason = "blocks must hold at least 128 bytes";
    } else if (c.block_count < 2) {
        reason = "a file system needs at least two blocks";
    } else if (c.name_max > LFS_MAX_TAG_LEN || c.attr_max > LFS_MAX_TAG_LEN || c.file_max > LFS_DEFAULT_FILE_MAX) {
        reason = "name, file or attribute limit too large";
    }
    if (!reason.empty()) return false;
    g.block_size = c.block_size;
    g.block_count = c.block_count;
    g.prog_size = c.prog_size;
    // A zero limit in the configuration selects the default.
    g.name_max = c.name_max ? c.name_max : LFS_DEFAULT_NAME_MAX;
    g.file_max = c.file_max ? c.file_max : LFS_DEFAULT_FILE_MAX;
    g.attr_max = c.attr_max ? c.attr_max : LFS_DEFAULT_ATTR_MAX;
    // For example, cache 1024 and block 4096 with attr_max of at least 512 give an inline limit of
    // 512.
    g.inline_max = std::min({c.cache_size, g.attr_max, c.block_size / 8});
    // Half a block rounded up to a whole number of program units: block 384 with program size 128
    // gives 192 rounded to 256, and the threshold is min(344, 256) = 256.
    const uint32_t half = (c.block_size / 2 + c.prog_size - 1) / c.prog_size * c.prog_size;
    g.pair_threshold = std::min(c.block_size - 40, half);
    return true;
}

// Inline files take no blocks of their own; larger ones take their CTZ list's block count.
uint32_t file_blocks_for(const lfs_geometry_t& g, uint32_t size)
{
    return lfs_is_inline(size, g) ? 0 : static_cast<uint32_t>(lfs_ctz_blocks(g.block_size, size));
}

// Space accounting: the blocks the layout of the current tree will take.
void account_dir(lfs_t* lfs, LfsNode& dir)
{
    // The directory's old share, two blocks per pair recorded in dir.pairs, is swapped for its new
    // pair count. For example, going from one pair to two adds 2 to meta_blocks.
    const uint32_t pairs = static_cast<uint32_t>(lfs_cut_pairs(dir, lfs->geometry).size());
    lfs->meta_blocks = lfs->meta_blocks - 2ull * dir.pairs + 2ull * pairs;
    dir.pairs = pairs;
}

// Swaps the file's old block count for the one its current size needs, the same way account_dir
// does for pairs.
void account_file(lfs_t* lfs, LfsNode& file)
{
    const uint32_t blocks = file_blocks_for(lfs->geometry, file.size);
    lfs->file_blocks = lfs->file_blocks - file.ctz_blocks + blocks;
    file.ctz_blocks = blocks;
}

bool within_device(const lfs_t* lfs)
{
    return lfs->meta_blocks + lfs->file_blocks <= lfs->geometry.block_count;
}

// Re-accounts the metadata pairs holding `node`'s entry; LFS_ERR_NOSPC when the entry
// no longer fits a pair or the tree no longer fits the device.
int settle(lfs_t* lfs, LfsNode& node)
{
    // The root has no parent, so its own pairs hold its entry, measured as the superblock entry.
    LfsNode& holder = node.parent ? *node.parent : node;
    account_dir(lfs, holder);
    const uint32_t bytes = node.parent ? lfs_entry_bytes(node, lfs->geometry) : lfs_superblock_entry_bytes(node);
    // On failure the totals are left at the new values; callers undo their change and call settle
    // again to restore them.
    return lfs_entry_fits_pair(bytes, lfs->geometry) && within_device(lfs) ? LFS_ERR_OK : LFS_ERR_NOSPC;
}

// An explicit stack instead of recursion, so deep trees cost no call depth.
void account_tree(lfs_t* lfs)
{
    std::vector<LfsNode*> nodes{lfs->root.get()};
    while (!nodes.empty()) {
        LfsNode* node = nodes.back();
        nodes.pop_back();
        if (node->is_dir) {
            account_dir(lfs, *node);
            for (auto& child : node->children) nodes.push_back(child.get());
        } else {
            account_file(lfs, *node);
        }
    }
}

// Empty components and "." are dropped, so "/a//./b/" gives {"a", "b"} and "/" gives nothing,
// which walk resolves to the root. ".." is kept for walk.
std::vector<std::string> split_path(const char* path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return parts;
}

// Walks the components of a path from the root; ".." leads to the parent.
int walk(lfs_t* lfs, const std::vector<std::string>& parts, size_t count, LfsNode** out)
{
    // Only the first `count` parts are resolved. Each step checks that the node it leaves is a
    // readable directory. The node reached last is not checked for damage.
    LfsNode* node = lfs->root.get();
    for (size_t i = 0; i < count; ++i) {
        if (!node->is_dir) return LFS_ERR_NOTDIR;
        if (node->damaged()) return LFS_ERR_CORRUPT;
        if (parts[i] == "..") {
            // ".." at the root stays at the root.
            if (node->parent) node = node->parent;
            continue;
        }
        const size_t at = node->find_child(parts[i]);
        // find_child returns children.size() when no child has the name.
        if (at == node->children.size()) return LFS_ERR_NOENT;
        node = node->children[at].get();
    }
    *out = node;
    return LFS_ERR_OK;
}

int find(lfs_t* lfs, const char* path, LfsNode** out)
{
    // Without a mounted tree every lookup fails with LFS_ERR_INVAL.
    if (!lfs->root) return LFS_ERR_INVAL;
    std::vector<std::string> parts = split_path(path);
    return walk(lfs, parts, parts.size(), out);
}

// The directory a new entry goes into and the entry's name. LFS_ERR_EXIST when the
// path names an existing entry.
int find_new(lfs_t* lfs, const char* path, LfsNode** parent, std::string* name)
{
    if (!lfs->root) return LFS_ERR_INVAL;
    std::vector<std::string> parts = split_path(path);
    // An empty path names the root, and a trailing ".." names an existing directory, so both count
    // as existing.
    if (parts.empty() || parts.back() == "..") return LFS_ERR_EXIST;
    int rc = walk(lfs, parts, parts.size() - 1, parent);
    if (rc < 0) return rc;
    if (!(*parent)->is_dir) return LFS_ERR_NOTDIR;
    if ((*parent)->damaged()) return LFS_ERR_CORRUPT;
    if ((*parent)->find_child(parts.back()) != (*parent)->children.size()) return LFS_ERR_EXIST;
    // The existence check comes first, so an existing over-long name reports LFS_ERR_EXIST.
    if (parts.back().size() > lfs->geometry.name_max) return LFS_ERR_NAMETOOLONG;
    *name = parts.back();
    return LFS_ERR_OK;
}

LfsNode* add_child(LfsNode& parent, const std::string& name, bool is_dir)
{
    std::unique_ptr<LfsNode> node(new LfsNode());
    node->name = name;
    node->is_dir = is_dir;
    node->parent = &parent;
    node->depth = parent.depth + 1;
    LfsNode* raw = node.get();
    // The child goes where insert_position puts it, keeping the order find_child searches. The
    // returned pointer stays valid while the parent holds the unique_ptr.
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(parent.insert_position(name)),
                           std::move(node));
    return raw;
}

// Takes back an entry just added, with its share of the accounting.
void drop_child(lfs_t* lfs, LfsNode* node)
{
    LfsNode& parent = *node->parent;
    // The node's own share is removed before it is destroyed. Its name is read for the erase,
    // after which `node` must not be used.
    lfs->meta_blocks -= 2ull * node->pairs;
    lfs->file_blocks -= node->ctz_blocks;
    parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(parent.find_child(node->name)));
    account_dir(lfs, parent);
}

// Brings a file's contents into memory, from its source or from the image.
int load(lfs_t* lfs, LfsNode& file)
{
    // A source is read once in full and then dropped; on a failed read the node is left as it was.
    // Without a source, the CTZ list at ctz_head is read from the mounted device.
    if (file.loaded) return LFS_ERR_OK;
    if (file.source) {
        std::vector<uint8_t> data(file.size);
        int rc = file.size ? file.source->read(data.data(), file.size) : LFS_ERR_OK;
        if (rc < 0) return rc;
        file.data.swap(data);
        file.source.reset();
    } else {
        int rc = lfs_ctz_read(LfsDevice(*lfs->cfg), file.ctz_head, file.size, file.data);
        if (rc < 0) return rc;
    }
    file.loaded = true;
    return LFS_ERR_OK;
}

// Reads `size` bytes at the handle's position straight from the file's list in the image.
int read_from_image(lfs_t* lfs, const lfs_file_t& file, uint8_t* out, uint32_t size)
{
    const LfsDevice dev(*lfs->cfg);
    const uint32_t bs = dev.block_size();
    uint64_t pos = file.pos;
    while (size > 0) {
        uint32_t off = 0;
        // lfs_ctz_index maps the position to a list index and an offset. Each pass reads at most
        // the rest of one block, so a read across a block boundary takes two device reads.
        const uint64_t index = lfs_ctz_index(bs, pos, &off);
        // An index beyond the list walked at open means the image and the recorded size disagree.
        if (index >= file.blocks.size() || off >= bs) return LFS_ERR_CORRUPT;
        const uint32_t take = std::min(size, bs - off);
        int rc = dev.read(file.blocks[static_cast<size_t>(index)], off, out, take);
        if (rc < 0) return rc;
        out += take;
        pos += take;
        size -= take;
    }
    return LFS_ERR_OK;
}

void release(lfs_t* lfs)
{
    // The configuration, geometry and reason are kept, so a failed mount still explains itself.
    lfs->root.reset();
    lfs->warnings.clear();
    lfs->dirty = false;
    lfs->meta_blocks = 0;
    lfs->file_blocks = 0;
}

}  // namespace

int lfs_format(lfs_t* lfs, const lfs_config_t* cfg)
{
    release(lfs);
    lfs_geometry_t g;
    if (!make_geometry(*cfg, g, lfs->reason)) return LFS_ERR_INVAL;
    LfsNode root;
    root.is_dir = true;
    // No tree is attached to lfs, so the volume stays unmounted, and only the blocks the empty
    // layout uses are erased.
    int rc = lfs_write_tree(LfsDevice(*cfg), g, root, false);
    if (rc < 0) lfs->reason = lfs_error_text(rc);
    return rc;
}

int lfs_mount(lfs_t* lfs, const lfs_config_t* cfg)
{
    release(lfs);
    // The geometry is set before loading because lfs_load_tree narrows its limits from the
    // superblock.
    if (!make_geometry(*cfg, lfs->geometry, lfs->reason)) return LFS_ERR_INVAL;
    int rc = lfs_load_tree(LfsDevice(*cfg), lfs->geometry, lfs->root, lfs->reason, lfs->warnings);
    if (rc < 0) {
        release(lfs);
        return rc;
    }
    // The configuration is kept only on success; it must outlive the mount because reads and
    // write-back go through it.
    lfs->cfg = cfg;
    account_tree(lfs);
    return LFS_ERR_OK;
}

int lfs_unmount(lfs_t* lfs)
{
    int rc = LFS_ERR_OK;
    // The tree is released whatever the write returns, so a failed write-back loses the changes.
    if (lfs->root && lfs->dirty) rc = lfs_write_tree(LfsDevice(*lfs->cfg), lfs->geometry, *lfs->root, true);
    release(lfs);
    return rc;
}

int lfs_mkdir(lfs_t* lfs, const char* path)
{
    LfsNode* parent = nullptr;
    std::string name;
    int rc = find_new(lfs, path, &parent, &name);
    if (rc < 0) return rc;
    // Too deep a directory is reported as a name that is too long.
    if (parent->depth + 1 > LFS_MAX_DEPTH) return LFS_ERR_NAMETOOLONG;
    LfsNode* dir = add_child(*parent, name, true);
    // The new directory's own pairs are counted first; settle then re-counts the parent holding
    // its entry.
    account_dir(lfs, *dir);
    rc = settle(lfs, *dir);
    if (rc < 0) {
        drop_child(lfs, dir);
        return rc;
    }
    lfs->dirty = true;
    return LFS_ERR_OK;
}

int lfs_file_open(lfs_t* lfs, lfs_file_t* file, const char* path, int flags)
{
    file->node = nullptr;
    // LFS_O_RDWR is both bits, so a mode with neither bit set is invalid.
    const bool writes = (flags & LFS_O_WRONLY) != 0;
    if ((flags & LFS_O_RDWR) == 0) return LFS_ERR_INVAL;
    LfsNode* node = nullptr;
    int rc = find(lfs, path, &node);
    bool created = false;
    // A missing intermediate directory also gives LFS_ERR_NOENT; find_new reports it again.
    if (rc == LFS_ERR_NOENT && (flags & LFS_O_CREAT)) {
        LfsNode* parent = nullptr;
        std::string name;
        rc = find_new(lfs, path, &parent, &name);
        if (rc < 0) return rc;
        node = add_child(*parent, name, false);
        created = true;
    } else if (rc < 0) {
        return rc;
    } else if (node->is_dir) {
        return LFS_ERR_ISDIR;
    } else if (node->damaged()) {
        return LFS_ERR_CORRUPT;
    } else if ((flags & LFS_O_CREAT) && (flags & LFS_O_EXCL)) {
        return LFS_ERR_EXIST;
    }

    const bool truncate = writes && (flags & LFS_O_TRUNC);
    std::vector<uint8_t> old_data;
    std::unique_ptr<LfsSource> old_source;
    const uint32_t old_size = node->size;
    const bool old_loaded = node->loaded;
    std::vector<uint32_t> blocks;
    // The old contents are set aside, not discarded, so a failed settle can restore them.
    if (truncate) {
        old_data.swap(node->data);
        old_source = std::move(node->source);
        node->size = 0;
        node->loaded = true;
    } else if (writes || node->source) {
        rc = load(lfs, *node);
        if (rc < 0) return rc;
    } else if (!node->loaded) {
        // Read where it lies; the image does not change while the volume is mounted.
        rc = lfs_ctz_walk(LfsDevice(*lfs->cfg), node->ctz_head, node->size, blocks);
        if (rc < 0) return rc;
    }
    if (writes || created) {
        // writers is raised before settle and lowered again if settle fails, so a failed open
        // leaves the count unchanged.
        if (writes) ++node->writers;
        account_file(lfs, *node);
        rc = settle(lfs, *node);
        if (rc < 0) {
            if (writes) --node->writers;
            if (created) {
                drop_child(lfs, node);
                return rc;
            }
            if (truncate) {
                node->data.swap(old_data);
                node->source = std::move(old_source);
                node->size = old_size;
                node->loaded = old_loaded;
            }
            // The restored state fitted before, so this settle only puts the totals back and its
            // result is ignored.
            account_file(lfs, *node);
            settle(lfs, *node);
            return rc;
        }
        lfs->dirty = true;
    }
    file->node = node;
    file->flags = flags;
    file->pos = (flags & LFS_O_APPEND) ? node->size : 0;
    // The list is empty unless a read-only handle walked the image above.
    file->blocks.swap(blocks);
    return LFS_ERR_OK;
}

int lfs_file_read(lfs_t* lfs, lfs_file_t* file, void* buffer, uint32_t size)
{
    // Reading needs the LFS_O_RDONLY bit, which LFS_O_RDWR includes.
    if (file->node == nullptr || (file->flags & LFS_O_RDONLY) == 0) return LFS_ERR_BADF;
    const LfsNode& node = *file->node;
    if (file->pos >= node.size) return 0;
    // For example, asking for 100 bytes at position 90 of a 120-byte file gives 30.
    const uint32_t count = std::min(size, node.size - file->pos);
    if (node.loaded) {
        memcpy(buffer, node.data.data() + file->pos, count);
    } else {
        int rc = read_from_image(lfs, *file, static_cast<uint8_t*>(buffer), count);
        if (rc < 0) return rc;
    }
    file->pos += count;
    return static_cast<int>(count);
}

int lfs_file_write(lfs_t* lfs, lfs_file_t* file, const void* buffer, uint32_t size)
{
    if (file->node == nullptr || (file->flags & LFS_O_WRONLY) == 0) return LFS_ERR_BADF;
    LfsNode& node = *file->node;
    int rc = load(lfs, node);  // contents still in their source
    if (rc < 0) return rc;
    if (file->flags & LFS_O_APPEND) file->pos = node.size;
    const uint64_t end = static_cast<uint64_t>(file->pos) + size;
    // The second test keeps the byte count returnable as an int.
    if (end > lfs->geometry.file_max || size > static_cast<uint32_t>(INT32_MAX)) return LFS_ERR_FBIG;
    const uint32_t new_size = std::max(node.size, static_cast<uint32_t>(end));
    // The entry was accounted at its largest when the file was opened for writing, so
    // only the file's own blocks can grow here.
    uint32_t blocks = node.ctz_blocks;
    // Blocks are recomputed only when the list's current capacity is too small, so overwrites
    // within it keep the count.
    if (lfs_is_inline(new_size, lfs->geometry)) {
        blocks = 0;
    } else if (lfs_ctz_capacity(lfs->geometry.block_size, blocks) < new_size) {
        blocks = file_blocks_for(lfs->geometry, new_size);
    }
    // Space is checked before anything changes, so LFS_ERR_NOSPC leaves the file as it was.
    if (lfs->meta_blocks + lfs->file_blocks - node.ctz_blocks + blocks > lfs->geometry.block_count) {
        return LFS_ERR_NOSPC;
    }
    if (node.data.size() < new_size) node.data.resize(new_size);
    if (size) memcpy(node.data.data() + file->pos, buffer, size);
    node.size = new_size;
    lfs->file_blocks = lfs->file_blocks - node.ctz_blocks + blocks;
    node.ctz_blocks = blocks;
    file->pos = static_cast<uint32_t>(end);
    lfs->dirty = true;
    return static_cast<int>(size);
}

int lfs_file_write_from(lfs_t* lfs, lfs_file_t* file, std::unique_ptr<LfsSource> source, uint64_t size,
                        uint64_t* fits)
{
    *fits = 0;
    if (file->node == nullptr || (file->flags & LFS_O_WRONLY) == 0) return LFS_ERR_BADF;
    LfsNode& node = *file->node;
    if (node.size != 0 || !source) return LFS_ERR_INVAL;
    const lfs_geometry_t& g = lfs->geometry;
    // The blocks left to this file, and the largest size they hold.
    const uint64_t used = lfs->meta_blocks + lfs->file_blocks - node.ctz_blocks;
    const uint64_t free_blocks = used < g.block_count ? g.block_count - used : 0;
    // With no free block only an inline file fits. For example, 0 free blocks give room equal to
    // inline_max.
    const uint64_t room = free_blocks == 0 ? g.inline_max : lfs_ctz_capacity(g.block_size, free_blocks);
    if (size > g.file_max || size > room) {
        *fits = std::min<uint64_t>(room, g.file_max);
        // FBIG when the file limit is the tighter bound, NOSPC when the device is.
        return g.file_max <= room ? LFS_ERR_FBIG : LFS_ERR_NOSPC;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    // Inline contents are read now; larger ones stay in the source until load or write-back reads
    // them.
    if (lfs_is_inline(length, g)) {
        std::vector<uint8_t> data(length);
        int rc = length ? source->read(data.data(), length) : LFS_ERR_OK;
        if (rc < 0) return rc;
        node.data.swap(data);
    } else {
        std::vector<uint8_t>().swap(node.data);
        node.loaded = false;
        node.source = std::move(source);
    }
    node.size = length;
    account_file(lfs, node);
    file->pos = length;
    lfs->dirty = true;
    return LFS_ERR_OK;
}

int lfs_file_close(lfs_t* lfs, lfs_file_t* file)
{
    if (file->node == nullptr) return LFS_ERR_BADF;
    LfsNode& node = *file->node;
    // The handle is cleared first, so closing it again gives LFS_ERR_BADF.
    file->node = nullptr;
    std::vector<uint32_t>().swap(file->blocks);
    if (file->flags & LFS_O_WRONLY) {
        --node.writers;
        // The entry can only shrink back from what was accounted.
        return settle(lfs, node);
    }
    return LFS_ERR_OK;
}

int lfs_dir_open(lfs_t* lfs, lfs_dir_t* dir, const char* path)
{
    dir->node = nullptr;
    LfsNode* node = nullptr;
    int rc = find(lfs, path, &node);
    if (rc < 0) return rc;
    if (!node->is_dir) return LFS_ERR_NOTDIR;
    if (node->damaged()) return LFS_ERR_CORRUPT;
    dir->node = node;
    dir->pos = 0;
    return LFS_ERR_OK;
}

int lfs_dir_read(lfs_t*, lfs_dir_t* dir, lfs_info_t* info)
{
    if (dir->node == nullptr) return LFS_ERR_BADF;
    // Positions 0 and 1 are made up; from 2 on, position n is child n - 2 in the parent's current
    // order.
    if (dir->pos < 2) {
        info->type = LFS_TYPE_DIR;
        info->size = 0;
        info->name = dir->pos == 0 ? "." : "..";
        info->damage.clear();
        ++dir->pos;
        return 1;
    }
    const size_t index = dir->pos - 2;
    if (index >= dir->node->children.size()) return 0;
    const LfsNode& node = *dir->node->children[index];
    info->type = node.is_dir ? LFS_TYPE_DIR : LFS_TYPE_REG;
    info->size = node.is_dir ? 0 : node.size;
    info->name = node.name;
    info->damage = node.damage;
    ++dir->pos;
    return 1;
}

int lfs_dir_close(lfs_t*, lfs_dir_t* dir)
{
    if (dir->node == nullptr) return LFS_ERR_BADF;
    dir->node = nullptr;
    return LFS_ERR_OK;
}

int lfs_getattr(lfs_t* lfs, const char* path, uint8_t type, void* buffer, uint32_t size)
{
    LfsNode* node = nullptr;
    int rc = find(lfs, path, &node);
    if (rc < 0) return rc;
    const LfsAttr* attr = node->find_attr(type);
    if (attr == nullptr) return LFS_ERR_NOATTR;
    const size_t count = std::min<size_t>(size, attr->value.size());
    if (count) memcpy(buffer, attr->value.data(), count);
    if (size > count) memset(static_cast<uint8_t*>(buffer) + count, 0, size - count);
    // The attribute's full size is returned even when the buffer is smaller, so a caller can tell
    // the value was cut short.
    return static_cast<int>(attr->value.size());
}

int lfs_setattr(lfs_t* lfs, const char* path, uint8_t type, const void* buffer, uint32_t size)
{
    LfsNode* node = nullptr;
    int rc = find(lfs, path, &node);
    if (rc < 0) return rc;
    // An attribute larger than attr_max is refused with LFS_ERR_NOSPC before anything changes.
    if (size > lfs->geometry.attr_max) return LFS_ERR_NOSPC;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> value(bytes, bytes + size);
    auto it = std::find_if(node->attrs.begin(), node->attrs.end(), [&](const LfsAttr& a) { return a.type == type; });
    // Same size means the entry's size is unchanged, so no re-accounting is needed.
    if (it != node->attrs.end() && it->value.size() == size) {
        it->value = std::move(value);  // same room as before
        lfs->dirty = true;
        return LFS_ERR_OK;
    }
    const bool added = it == node->attrs.end();
    // The old value is kept for undoing. `it` stays valid in the replace branch; the added branch
    // undoes with pop_back instead.
    std::vector<uint8_t> old_value;
    if (added) {
        node->attrs.push_back({type, std::move(value)});
    } else {
        old_value.swap(it->value);
        it->value = std::move(value);
    }
    rc = settle(lfs, *node);
    if (rc < 0) {
        if (added) {
            node->attrs.pop_back();
        } else {
            it->value.swap(old_value);
        }
        settle(lfs, *node);
        return rc;
    }
    lfs->dirty = true;
    return LFS_ERR_OK;
}
