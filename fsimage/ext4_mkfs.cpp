/*
 * Formats an image through libext2fs and reads a formatted image's parameters back. ext4_mkfs runs
 * format and abandons the volume when any step fails. format checks the block size and type, then
 * sizes the file system from the image and builds a superblock template from which the volume
 * creates it. It settles the journal's parameters before anything is written, then lays out
 * tables, special inodes, the root, lost+found and the journal in that order. ext4_features_of
 * gives each type's feature words, and ext4_mkfs_read_info copies an open volume's superblock into
 * an ext4_mkfs_info_t.
 */
#include "fsimage/ext4_mkfs.h"

#include <ext2fs/ext2fs.h>

#include <cerrno>
#include <cstring>

#include "app/library_time.h"
#include "fsimage/ext2fs_status.h"
#include "fsimage/ext4_volume.h"

namespace {

// Small embedded root file systems hold many small files: one inode per 4 KiB.
constexpr uint64_t kBytesPerInode = 4096;
// Without the 64bit feature block numbers are 32 bits wide.
constexpr uint64_t kMaxBlocks = 0xFFFFFFFFull;

// Gives the floor of the base-2 log: 4096 gives 12, 3000 gives 11, and 0 or 1 give 0.
uint32_t log2_of(uint32_t value)
{
    uint32_t n = 0;
    while ((1u << (n + 1)) <= value) ++n;
    return n;
}

// The image file may hold anything: inode tables must start out zero.
errcode_t zero_inode_tables(ext2_filsys fs)
{
    errcode_t rc = 0;
    // Stops at the first group that fails. The buffer release below still runs, and the first
    // error is returned.
    for (dgrp_t g = 0; g < fs->group_desc_count && rc == 0; ++g) {
        rc = ext2fs_zero_blocks2(fs, ext2fs_inode_table_loc(fs, g), fs->inode_blocks_per_group, nullptr,
                                 nullptr);
    }
    ext2fs_zero_blocks2(nullptr, 0, 0, nullptr, nullptr);  // releases the zero buffer
    return rc;
}

// Inodes below the first ordinary one belong to the file system itself; the bad
// block inode must also be a valid (empty) inode for checkers.
errcode_t reserve_special_inodes(ext2_filsys fs)
{
    // Starts above the root inode, which ext2fs_mkdir allocates later. The bad block inode lies
    // below root and is marked on its own.
    for (ext2_ino_t ino = EXT2_ROOT_INO + 1; ino < EXT2_FIRST_INODE(fs->super); ++ino) {
        ext2fs_inode_alloc_stats2(fs, ino, +1, 0);
    }
    ext2fs_inode_alloc_stats2(fs, EXT2_BAD_INO, +1, 0);
    // A null list gives the bad block inode no blocks.
    return ext2fs_update_bb_inode(fs, nullptr);
}

}  // namespace

ext4_features_t ext4_features_of(int fs_type)
{
    // All types share filetype, sparse_super and large_file, so ext3 gets the same words as ext2.
    // ext4 adds extents, huge_file, dir_nlink and extra_isize.
    ext4_features_t f{0, EXT2_FEATURE_INCOMPAT_FILETYPE,
                      EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE};
    if (fs_type >= kFsTypeExt4) {
        f.incompat |= EXT3_FEATURE_INCOMPAT_EXTENTS;
        f.ro_compat |= EXT4_FEATURE_RO_COMPAT_HUGE_FILE | EXT4_FEATURE_RO_COMPAT_DIR_NLINK |
                       EXT4_FEATURE_RO_COMPAT_EXTRA_ISIZE;
    }
    return f;
}

namespace {

Status format(const std::string& path, const ext4_mkfs_info_t& info, int fs_type, Ext4Volume& volume)
{
    if (info.block_size != 1024 && info.block_size != 2048 && info.block_size != 4096) {
        return Status::failure(EINVAL, "block size " + std::to_string(info.block_size) + " unsupported");
    }
    if (fs_type < kFsTypeExt2 || fs_type > kFsTypeExt4) {
        return Status::failure(EINVAL, "file-system type " + std::to_string(fs_type) + " unsupported");
    }
    blk64_t blocks = 0;
    // The size is counted in blocks of the chosen size.
    errcode_t rc = ext2fs_get_device_size2(path.c_str(), static_cast<int>(info.block_size), &blocks);
    if (rc != 0) return ext2fs_status(rc);
    if (blocks > kMaxBlocks) {
        return Status::failure(EFBIG, "the image holds more than 2^32 blocks of " +
                                          std::to_string(info.block_size) + " bytes");
    }

    struct ext2_super_block param;
    memset(&param, 0, sizeof(param));
    // The field holds log2 of the block size minus 10: 4096 gives 12 - 10 = 2.
    param.s_log_block_size = log2_of(info.block_size) - EXT2_MIN_BLOCK_LOG_SIZE;
    ext2fs_blocks_count_set(&param, blocks);
    param.s_rev_level = EXT2_DYNAMIC_REV;
    param.s_inode_size = fs_type >= kFsTypeExt4 ? 256 : EXT2_GOOD_OLD_INODE_SIZE;
    // One inode per 4 KiB of image, capped at 32 bits: a 64 MiB image gets 16384 inodes.
    uint64_t inodes = blocks * info.block_size / kBytesPerInode;
    param.s_inodes_count = static_cast<uint32_t>(inodes > kMaxBlocks ? kMaxBlocks : inodes);
    ext4_features_t features = ext4_features_of(fs_type);
    param.s_feature_compat = features.compat;
    param.s_feature_incompat = features.incompat;
    param.s_feature_ro_compat = features.ro_compat;

    Status st = volume.create(path, param);
    if (!st) return st;
    ext2_filsys fs = volume.fs();
    // The journal's size is settled before the first write, so that an image too
    // small for one is refused untouched.
    bool with_journal = info.journal && fs_type >= kFsTypeExt3;
    struct ext2fs_journal_params journal;
    memset(&journal, 0, sizeof(journal));
    if (with_journal) {
        rc = ext2fs_get_journal_params(&journal, fs);
        // A journal-too-small result gets its own text; other errors pass through unchanged.
        if (rc == EXT2_ET_JOURNAL_TOO_SMALL) {
            return Status::failure(static_cast<int>(rc), "the image is too small for a journal: it takes at least "
                                                         "2048 blocks (use ext2 or a smaller block size)");
        }
        if (rc != 0) return ext2fs_status(rc);
    }
    memcpy(fs->super->s_uuid, info.uuid, sizeof(fs->super->s_uuid));
    // A device that is never checked at boot should not be told it is overdue.
    fs->super->s_max_mnt_count = -1;
    fs->super->s_checkinterval = 0;

    rc = ext2fs_allocate_tables(fs);
    if (rc == 0) rc = zero_inode_tables(fs);
    if (rc == 0) rc = reserve_special_inodes(fs);
    // Root is its own parent. lost+found is made inside root with inode 0, so the library picks
    // its number.
    if (rc == 0) rc = ext2fs_mkdir(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, nullptr);
    if (rc == 0) rc = ext2fs_mkdir(fs, EXT2_ROOT_INO, 0, "lost+found");
    if (rc == 0 && with_journal) rc = ext2fs_add_journal_inode3(fs, &journal, ~0ull, 0);
    return ext2fs_status(rc);
}

}  // namespace

Status ext4_mkfs(const std::string& path, const ext4_mkfs_info_t& info, int fs_type, Ext4Volume& volume)
{
    Status st = format(path, info, fs_type, volume);
    // A file system that could not be made whole is not written.
    if (!st) volume.abandon();
    return st;
}

Status ext4_mkfs_read_info(const Ext4Volume& volume, ext4_mkfs_info_t& info)
{
    ext2_filsys fs = volume.fs();
    struct ext2_super_block* sb = fs->super;

    // Zeroing first leaves journal_blocks 0 without a journal. It also leaves the 17th label byte
    // 0 after the 16-byte name copy, so the label stays terminated.
    memset(&info, 0, sizeof(info));
    info.block_size = fs->blocksize;
    info.len = ext2fs_blocks_count(sb) * info.block_size;
    info.blocks_per_group = sb->s_blocks_per_group;
    info.inodes_per_group = sb->s_inodes_per_group;
    info.inode_size = EXT2_INODE_SIZE(sb);
    info.inodes = sb->s_inodes_count;
    info.feat_compat = sb->s_feature_compat;
    info.feat_incompat = sb->s_feature_incompat;
    info.feat_ro_compat = sb->s_feature_ro_compat;
    info.bg_desc_reserve = sb->s_reserved_gdt_blocks;
    info.dsc_size = EXT2_DESC_SIZE(sb);
    memcpy(info.uuid, sb->s_uuid, sizeof(info.uuid));
    memcpy(info.label, sb->s_volume_name, sizeof(sb->s_volume_name));
    // A journal counts only when the feature is set and an inode number is recorded.
    info.journal = ext2fs_has_feature_journal(sb) && sb->s_journal_inum != 0;
    if (info.journal) {
        struct ext2_inode inode;
        errcode_t rc = ext2fs_read_inode(fs, sb->s_journal_inum, &inode);
        if (rc != 0) return ext2fs_status(rc);
        // The journal's length comes from its inode's byte size: 4 MiB in 4096-byte blocks is
        // 1024.
        info.journal_blocks = static_cast<uint32_t>(EXT2_I_SIZE(&inode) / info.block_size);
    }
    return Status::success();
}
