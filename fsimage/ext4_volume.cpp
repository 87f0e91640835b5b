/*
 * Implements Ext4Volume over the libext2fs handle in m_fs, together with the path-splitting and
 * inode-time helpers it uses. Opening or creating first abandons any handle already held. close
 * writes back and frees the handle, while abandon frees it without writing. Directory creation
 * runs through walk_dirs, which looks up each component, makes missing ones with make_child_dir
 * and caches their inode numbers by path in m_dirs. That cache is shared by make_dir and
 * prepare_parent until close or abandon clears it.
 */
#include "fsimage/ext4_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "fsimage/ext2fs_status.h"
#include "fsimage/ext4_geometry.h"

namespace {

// Gives the directory-entry type code for the type bits of an inode mode; it is used only when the
// entries themselves carry no type.
int file_type_of_mode(uint16_t mode)
{
    switch (mode & LINUX_S_IFMT) {
    case LINUX_S_IFREG: return EXT2_FT_REG_FILE;
    case LINUX_S_IFDIR: return EXT2_FT_DIR;
    case LINUX_S_IFCHR: return EXT2_FT_CHRDEV;
    case LINUX_S_IFBLK: return EXT2_FT_BLKDEV;
    case LINUX_S_IFIFO: return EXT2_FT_FIFO;
    case LINUX_S_IFSOCK: return EXT2_FT_SOCK;
    case LINUX_S_IFLNK: return EXT2_FT_SYMLINK;
    default: return EXT2_FT_UNKNOWN;
    }
}

// Handed to ext2fs_dir_iterate2 as its private pointer: the handle is needed to test the filetype
// feature and to read inodes.
struct ListState {
    ext2_filsys fs;
    std::vector<ext4_dir_entry_t>* entries;
};

// The name is copied with its stored length, not up to a terminator. An inode that cannot be read
// gives EXT2_FT_UNKNOWN instead of ending the listing, and returning 0 keeps the iteration going.
int collect_entry(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* priv)
{
    ListState* state = static_cast<ListState*>(priv);
    ext4_dir_entry_t entry;
    entry.name.assign(dirent->name, static_cast<size_t>(ext2fs_dirent_name_len(dirent)));
    // Without the filetype feature the entry carries no type: the inode has it.
    if (ext2fs_has_feature_filetype(state->fs->super)) {
        entry.type = ext2fs_dirent_file_type(dirent);
    } else {
        struct ext2_inode inode;
        entry.type = ext2fs_read_inode(state->fs, dirent->inode, &inode) == 0 ? file_type_of_mode(inode.i_mode)
                                                                              : EXT2_FT_UNKNOWN;
    }
    state->entries->push_back(entry);
    return 0;
}

}  // namespace

// For example, t = 2^31 (just past 2038) with the extra field stores seconds 0x80000000, which
// reads as -2^31, with extra 1. Without the extra field the same t is clamped to INT32_MAX, with
// extra 0. For t = -1, low is -1, so extra is 0.
ext4_inode_time_t ext4_inode_time(int64_t t, bool has_extra)
{
    // The extra field's two epoch bits add 0 to 3 times 2^32 seconds to the signed low half.
    const int64_t last = has_extra ? int64_t{INT32_MAX} + (int64_t{3} << 32) : int64_t{INT32_MAX};
    t = std::min(std::max(t, int64_t{INT32_MIN}), last);
    // low is what the 32-bit seconds field reads as when signed. t - low is therefore a whole
    // multiple of 2^32, and shifting it gives the epoch count from 0 to 3.
    const int64_t low = static_cast<int32_t>(static_cast<uint32_t>(t));
    return {static_cast<uint32_t>(t), static_cast<uint32_t>((t - low) >> 32)};
}

// "/etc//./a.conf" gives {"etc", "a.conf"}. Both "" and "/" give no parts, which prepare_parent
// rejects as the root. Looping while start <= size also takes the text after the last slash.
std::vector<std::string> ext4_path_parts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

Ext4Volume::~Ext4Volume()
{
    abandon();
}

// The cached inode numbers belong to the handle being dropped, so they are cleared with it.
void Ext4Volume::abandon()
{
    m_dirs.clear();
    if (m_fs != nullptr) ext2fs_free(m_fs);
    m_fs = nullptr;
}

Status Ext4Volume::open(const std::string& image_path)
{
    // Any handle held before is dropped unwritten.
    abandon();
    // libext2fs trusts the superblock's layout: it is checked first.
    Status st = ext4_check_image(image_path);
    if (!st) return st;
    // No read-write flag is passed, so the file system is opened read-only.
    errcode_t rc = ext2fs_open2(image_path.c_str(), nullptr, EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &m_fs);
    // Reset so that abandon and the destructor never free a handle that a failed call did not hand
    // back.
    if (rc != 0) m_fs = nullptr;
    return ext2fs_status(rc);
}

Status Ext4Volume::create(const std::string& image_path, struct ext2_super_block& param)
{
    abandon();
    // Nothing reaches the image here; the new layout is written when close is called.
    errcode_t rc = ext2fs_initialize(image_path.c_str(), EXT2_FLAG_64BITS, &param, unix_io_manager, &m_fs);
    if (rc != 0) m_fs = nullptr;
    return ext2fs_status(rc);
}

bool Ext4Volume::needs_recovery() const
{
    return m_fs != nullptr && ext2fs_has_feature_journal_needs_recovery(m_fs->super);
}

Status Ext4Volume::close()
{
    m_dirs.clear();
    if (m_fs == nullptr) return Status::success();
    // ext2fs_close_free writes back what changed, frees the handle and nulls m_fs. A volume with
    // no handle closes with success.
    return ext2fs_status(ext2fs_close_free(&m_fs));
}

// A full directory reports EXT2_ET_DIR_NO_SPACE. The directory is grown once and the link retried
// once; any later error is returned as it is.
errcode_t Ext4Volume::link(ext2_ino_t dir, const std::string& name, ext2_ino_t ino, int file_type)
{
    errcode_t rc = ext2fs_link(m_fs, dir, name.c_str(), ino, file_type);
    if (rc == EXT2_ET_DIR_NO_SPACE) {
        rc = ext2fs_expand_dir(m_fs, dir);
        if (rc == 0) rc = ext2fs_link(m_fs, dir, name.c_str(), ino, file_type);
    }
    return rc;
}

void Ext4Volume::scrub_unallocated_inode(ext2_ino_t ino)
{
    // An inode the bitmap shows in use is left untouched.
    if (ext2fs_test_inode_bitmap2(m_fs->inode_map, ino)) return;
    std::vector<char> zero(EXT2_INODE_SIZE(m_fs->super), 0);
    ext2fs_write_inode_full(m_fs, ino, reinterpret_cast<struct ext2_inode*>(zero.data()),
                            static_cast<int>(zero.size()));
}

errcode_t Ext4Volume::make_child_dir(ext2_ino_t parent, const std::string& name, ext2_ino_t& ino)
{
    // The inode is picked near the parent; ext2fs_mkdir then writes, links and accounts for it.
    errcode_t rc = ext2fs_new_inode(m_fs, parent, LINUX_S_IFDIR | 0755, nullptr, &ino);
    if (rc != 0) return rc;
    rc = ext2fs_mkdir(m_fs, parent, ino, name.c_str());
    if (rc == EXT2_ET_DIR_NO_SPACE) {
        rc = ext2fs_expand_dir(m_fs, parent);
        if (rc == 0) rc = ext2fs_mkdir(m_fs, parent, ino, name.c_str());
    }
    // After a failure the inode may be written without being marked in use; the scrub clears it.
    if (rc != 0) scrub_unallocated_inode(ino);
    return rc;
}

Status Ext4Volume::walk_dirs(const std::vector<std::string>& parts, size_t count, ext2_ino_t& dir)
{
    // Each directory on the way is named by the path to it; the walk starts at the
    // deepest one seen before, so that files in one directory look up no parent twice.
    std::vector<std::string> keys(count + 1);
    // keys[i] is the path of the first i parts, and keys[0] is empty for the root. With parts
    // {"a","b","c"} the keys are "", "/a", "/a/b" and "/a/b/c"; a cached "/a" means lookups start
    // at b.
    for (size_t i = 0; i < count; ++i) keys[i + 1] = keys[i] + "/" + parts[i];
    size_t known = count;
    auto seen = m_dirs.end();
    while (known > 0 && (seen = m_dirs.find(keys[known])) == m_dirs.end()) --known;
    // seen is valid only when known > 0; otherwise the walk starts at the root inode.
    dir = known > 0 ? seen->second : EXT2_ROOT_INO;
    for (size_t i = known; i < count; ++i) {
        const std::string& name = parts[i];
        if (name.size() > EXT2_NAME_LEN) return Status::failure(ENAMETOOLONG, "name too long: " + name);
        ext2_ino_t child = 0;
        errcode_t rc = ext2fs_lookup(m_fs, dir, name.c_str(), static_cast<int>(name.size()), nullptr, &child);
        // A missing component is made with mode 0755, while a component that exists but is not a
        // directory ends the walk.
        if (rc == EXT2_ET_FILE_NOT_FOUND) {
            rc = make_child_dir(dir, name, child);
        } else if (rc == 0 && ext2fs_check_directory(m_fs, child) != 0) {
            return Status::failure(ENOTDIR, name + " is not a directory");
        }
        if (rc != 0) return ext2fs_status(rc);
        dir = child;
        // Cached only after the lookup or creation succeeded, so a failure leaves no entry behind.
        m_dirs[keys[i + 1]] = dir;
    }
    return Status::success();
}

errcode_t Ext4Volume::set_times(ext2_ino_t ino, int64_t mtime)
{
    struct ext2_inode_large inode;
    memset(&inode, 0, sizeof(inode));
    // An image with 128-byte inodes reads only the classic part, and the extra fields stay zero
    // from the memset.
    const int size = std::min(static_cast<int>(EXT2_INODE_SIZE(m_fs->super)), static_cast<int>(sizeof(inode)));
    errcode_t rc = ext2fs_read_inode_full(m_fs, ino, reinterpret_cast<struct ext2_inode*>(&inode), size);
    if (rc != 0) return rc;
    // The extra times follow i_extra_isize and i_checksum_hi; the inode says how much
    // of its extra part it uses.
    const int times_end =
        static_cast<int>(offsetof(struct ext2_inode_large, i_atime_extra) + sizeof(inode.i_atime_extra));
    // An inode with i_extra_isize 0 keeps only the clamped 32-bit seconds. One whose i_extra_isize
    // reaches through i_atime_extra gets the epoch bits too.
    const bool has_extra = size > EXT2_GOOD_OLD_INODE_SIZE &&
                           EXT2_GOOD_OLD_INODE_SIZE + static_cast<int>(inode.i_extra_isize) >= times_end;
    const ext4_inode_time_t t = ext4_inode_time(mtime, has_extra);
    inode.i_atime = inode.i_ctime = inode.i_mtime = t.seconds;
    if (has_extra) inode.i_atime_extra = inode.i_ctime_extra = inode.i_mtime_extra = t.extra;
    return ext2fs_write_inode_full(m_fs, ino, reinterpret_cast<struct ext2_inode*>(&inode), size);
}

// An existing directory also gets the new mode and time. Only the last directory does; parents
// keep what make_child_dir gave them.
Status Ext4Volume::make_dir(const std::string& path, uint32_t mode, int64_t mtime)
{
    std::vector<std::string> parts = ext4_path_parts(path);
    ext2_ino_t dir = 0;
    Status st = walk_dirs(parts, parts.size(), dir);
    if (!st) return st;
    struct ext2_inode inode;
    errcode_t rc = ext2fs_read_inode(m_fs, dir, &inode);
    if (rc == 0) {
        // Only the permission, setuid, setgid and sticky bits of mode are kept, and the type is
        // forced to directory.
        inode.i_mode = static_cast<uint16_t>(LINUX_S_IFDIR | (mode & 07777));
        rc = ext2fs_write_inode(m_fs, dir, &inode);
    }
    if (rc == 0) rc = set_times(dir, mtime);
    return ext2fs_status(rc);
}

// "/etc/a.conf" gives the inode of /etc, made if missing, and the name "a.conf". The name is
// checked here but not linked.
Status Ext4Volume::prepare_parent(const std::string& path, ext2_ino_t& parent, std::string& name)
{
    std::vector<std::string> parts = ext4_path_parts(path);
    if (parts.empty()) return Status::failure(EISDIR, path + " names the root directory");
    name = parts.back();
    if (name.size() > EXT2_NAME_LEN) return Status::failure(ENAMETOOLONG, "name too long: " + name);
    return walk_dirs(parts, parts.size() - 1, parent);
}

Status Ext4Volume::list_dir(const std::string& path, std::vector<ext4_dir_entry_t>& entries)
{
    entries.clear();
    ext2_ino_t dir = 0;
    // The path is resolved from the root inode, used both as root and as the starting directory.
    errcode_t rc = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &dir);
    // A path that names a non-directory fails here, before any iteration.
    if (rc == 0) rc = ext2fs_check_directory(m_fs, dir);
    ListState state{m_fs, &entries};
    if (rc == 0) rc = ext2fs_dir_iterate2(m_fs, dir, 0, nullptr, collect_entry, &state);
    return ext2fs_status(rc);
}
