// Our littlefs (version 2) volume: formats, mounts, fills and reads littlefs images
// through the block-device callbacks of its configuration.
//
// Mounting reads the whole directory tree of an image, whatever history of commits,
// moves and splits a device left in it. Changes are made to that tree; unmounting
// writes it back as one fresh, compacted layout (disk version 2.0, which every
// version-2 driver reads and keeps writing). Every change is checked against the room
// that layout will need, so a full volume is reported by the call that fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsimage/lfs_config.h"
#include "fsimage/lfs_tree.h"

enum lfs_open_flags_t {
    LFS_O_RDONLY = 1,
    LFS_O_WRONLY = 2,
    LFS_O_RDWR = 3,
    LFS_O_CREAT = 0x0100,
    LFS_O_EXCL = 0x0200,
    LFS_O_TRUNC = 0x0400,
    LFS_O_APPEND = 0x0800,
};

enum lfs_entry_type_t {
    LFS_TYPE_REG = 1,
    LFS_TYPE_DIR = 2,
};

struct lfs_t {
    const lfs_config_t* cfg = nullptr;
    lfs_geometry_t geometry;
    std::unique_ptr<LfsNode> root;  // set while mounted
    bool dirty = false;             // the tree differs from the image
    uint64_t meta_blocks = 0;       // blocks the metadata pairs of the tree take
    uint64_t file_blocks = 0;       // blocks the CTZ lists of the tree take
    std::string reason;             // why the last format or mount failed
    // What the last mount read but a sound image would not hold, one line each.
    std::vector<std::string> warnings;
};

struct lfs_file_t {
    LfsNode* node = nullptr;
    uint32_t pos = 0;
    int flags = 0;
    std::vector<uint32_t> blocks;  // the CTZ list it reads in the image, in file order
};

struct lfs_dir_t {
    LfsNode* node = nullptr;
    size_t pos = 0;  // 0 and 1 are "." and ".."
};

struct lfs_info_t {
    uint8_t type = 0;  // LFS_TYPE_REG or LFS_TYPE_DIR
    uint32_t size = 0;
    std::string name;
    std::string damage;  // why the entry cannot be read; empty when it can
};

// Writes an empty file system. The volume is left unmounted.
int lfs_format(lfs_t* lfs, const lfs_config_t* cfg);
int lfs_mount(lfs_t* lfs, const lfs_config_t* cfg);
// Writes the changed tree back, then releases it.
int lfs_unmount(lfs_t* lfs);

int lfs_mkdir(lfs_t* lfs, const char* path);
int lfs_file_open(lfs_t* lfs, lfs_file_t* file, const char* path, int flags);
// Bytes read or written, or a negative code.
int lfs_file_read(lfs_t* lfs, lfs_file_t* file, void* buffer, uint32_t size);
int lfs_file_write(lfs_t* lfs, lfs_file_t* file, const void* buffer, uint32_t size);
// Gives a file open for writing, and still empty, `size` bytes that `source` supplies
// when they are needed: files up to the inline limit at once, others when the volume
// is written back. Like writing them, it fails with LFS_ERR_NOSPC or LFS_ERR_FBIG when
// they do not fit, with nothing changed and `*fits` the number of bytes that would
// have; byte by byte the write would have failed at that one.
int lfs_file_write_from(lfs_t* lfs, lfs_file_t* file, std::unique_ptr<LfsSource> source, uint64_t size,
                        uint64_t* fits);
int lfs_file_close(lfs_t* lfs, lfs_file_t* file);
int lfs_dir_open(lfs_t* lfs, lfs_dir_t* dir, const char* path);
// 1 with the next entry in `info`, 0 at the end, or a negative code. "." and ".."
// come first.
int lfs_dir_read(lfs_t* lfs, lfs_dir_t* dir, lfs_info_t* info);
int lfs_dir_close(lfs_t* lfs, lfs_dir_t* dir);
// An attribute of the entry at `path` ("/" for the root): getattr copies at most
// `size` bytes, zero-fills the rest of the buffer and returns the attribute's size.
int lfs_getattr(lfs_t* lfs, const char* path, uint8_t type, void* buffer, uint32_t size);
int lfs_setattr(lfs_t* lfs, const char* path, uint8_t type, const void* buffer, uint32_t size);
