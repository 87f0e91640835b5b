// An ext2/3/4 image file through libext2fs: an existing image opened for listing a
// directory, or a new file system laid over an image file, open for adding
// directories and files. Paths are absolute inside the file system
// ("/etc/a.conf"); empty components and "." are passed over, ".." is the
// directory's own ".." entry. A new file system reaches the image when the volume
// is closed; a volume destroyed without close() leaves its superblock, descriptors
// and bitmaps unwritten.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <ext2fs/ext2fs.h>

#include "app/library_time.h"
#include "app/status.h"

// One entry of a directory listing; `type` is the entry's file type code
// (0 unknown, 1 regular, 2 directory, 3 character device, 4 block device,
// 5 FIFO, 6 socket, 7 symbolic link).
struct ext4_dir_entry_t {
    std::string name;
    int type;
};

class Ext4Volume {
public:
    Ext4Volume() = default;
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;

    // Opens an existing image for reading once its layout passes ext4_check_image;
    // only its superblock and descriptors are read, no bitmap.
    Status open(const std::string& image_path);
    // Lays a new file system over the whole image file (ext2fs_initialize with the
    // fields of `param`), open for writing.
    Status create(const std::string& image_path, struct ext2_super_block& param);
    // Whether the journal holds transactions that must be replayed first.
    bool needs_recovery() const;
    // Writes every change back and closes; the volume can be opened again.
    Status close();
    // Closes without writing anything more.
    void abandon();

    // The directory and any missing parent exist afterwards; the directory gets
    // the permission bits of `mode` and the time `mtime` (parents made on the
    // way get 0755 and the current time).
    Status make_dir(const std::string& path, uint32_t mode, int64_t mtime);
    // The entries of a directory, in their on-disk order.
    Status list_dir(const std::string& path, std::vector<ext4_dir_entry_t>& entries);

    // The directory that holds `path`, made as make_dir makes parents, and the
    // last name of the path.
    Status prepare_parent(const std::string& path, ext2_ino_t& parent, std::string& name);
    // Links inode `ino` under `name` in `dir`, growing the directory when full.
    errcode_t link(ext2_ino_t dir, const std::string& name, ext2_ino_t ino, int file_type);
    // Sets the access, change and modification times of inode `ino` to `mtime`
    // (ext4_inode_time).
    errcode_t set_times(ext2_ino_t ino, int64_t mtime);
    // Writes an all-zero inode over an inode that a failed creation left
    // written but unallocated, so that checkers do not see it in use.
    void scrub_unallocated_inode(ext2_ino_t ino);
    ext2_filsys fs() const { return m_fs; }

private:
    Status walk_dirs(const std::vector<std::string>& parts, size_t count, ext2_ino_t& dir);
    errcode_t make_child_dir(ext2_ino_t parent, const std::string& name, ext2_ino_t& ino);

    ext2_filsys m_fs = nullptr;
    // Directories found or made, by their path ("/a/b"); the tool never removes one.
    std::map<std::string, ext2_ino_t> m_dirs;
};

// Path components other than empty ones and ".".
std::vector<std::string> ext4_path_parts(const std::string& path);

// A time as an inode keeps it: the low 32 bits, read as signed, and in the extra field
// of a large inode the epoch bits that carry it past 2038 (and nanoseconds, here 0).
// A time the inode cannot hold (before 1901; from 2038 on without the extra field,
// from 2446 on with it) is held as the nearest one it can.
struct ext4_inode_time_t {
    uint32_t seconds;
    uint32_t extra;
};
ext4_inode_time_t ext4_inode_time(int64_t t, bool has_extra);
