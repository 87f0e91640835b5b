// Formatting an existing image file as ext2, ext3 or ext4, and reading the
// parameters of a formatted image back. The work is libext2fs's; this layer
// only chooses the layout and reports through a Status whose code is the
// library's error code (or an errno value) and whose reason is its text.
#pragma once

#include <cstdint>
#include <string>

#include "app/status.h"

class Ext4Volume;

constexpr int kFsTypeExt2 = 2;
constexpr int kFsTypeExt3 = 3;
constexpr int kFsTypeExt4 = 4;

// Format parameters on the way in (block size, journal flag and UUID are used;
// everything else is the layout's own choice) and the read-back description.
struct ext4_mkfs_info_t {
    uint64_t len;  // file-system size in bytes
    uint32_t block_size;
    uint32_t blocks_per_group;
    uint32_t inodes_per_group;
    uint32_t inode_size;
    uint32_t inodes;
    uint32_t journal_blocks;
    uint32_t feat_ro_compat;
    uint32_t feat_compat;
    uint32_t feat_incompat;
    uint32_t bg_desc_reserve;
    uint32_t dsc_size;
    uint8_t uuid[16];
    char label[17];
    bool journal;
};

// Feature words of each file-system type: only what a small embedded ext4
// driver reads (no metadata checksums, no 64-bit block numbers, no orphan file,
// no flexible groups). has_journal is added by the journal itself.
struct ext4_features_t {
    uint32_t compat;
    uint32_t incompat;
    uint32_t ro_compat;
};
ext4_features_t ext4_features_of(int fs_type);

// Formats the whole of `path` (a regular file or block device that must exist)
// as `fs_type`; a journal is made for ext3 and ext4 when info.journal is set. The
// new file system stays open in `volume` for files to be added, and reaches the
// image when the volume is closed; its tables are written at once.
Status ext4_mkfs(const std::string& path, const ext4_mkfs_info_t& info, int fs_type, Ext4Volume& volume);

// Fills `info` from an open file system.
Status ext4_mkfs_read_info(const Ext4Volume& volume, ext4_mkfs_info_t& info);
