// The layout an ext2/3/4 image's superblock claims, checked against itself and
// against the size of the image before libext2fs is given the image. The library
// sizes its bitmaps and reads its tables by these numbers as they stand: a first
// data block past the first group, a group larger than one bitmap block or a
// descriptor that points past the end makes it write past its buffers. Only what
// e2fsck refuses as well is refused here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/byte_cursor.h"
#include "app/bytes.h"
#include "app/status.h"

// Where the superblock lies in every image, whatever its block size.
constexpr uint64_t kExt4SuperblockOffset = 1024;
constexpr size_t kExt4SuperblockSize = 1024;

struct ext4_geometry_t {
    uint32_t block_size;
    uint32_t first_data_block;
    uint64_t blocks_count;
    uint32_t blocks_per_group;
    uint32_t inodes_per_group;
    uint32_t inode_size;
    uint64_t group_count;
    uint32_t desc_size;
    uint64_t desc_blocks;
    // Descriptor blocks before this one follow the superblock; the others lie in
    // the first group of the groups they describe (meta_bg).
    uint64_t first_meta_bg;
    bool sparse_super;
    bool sparse_super2;
    uint32_t backup_bgs[2];  // the only groups with a backup superblock under sparse_super2
    bool desc_64bit;         // descriptors carry the high halves of their block numbers
};

// Reads the layout from the superblock's bytes and checks it against an image of
// `image_size` bytes: block and group sizes, first data block, block and inode
// counts, descriptor size and the place of the descriptor table.
Status ext4_read_geometry(ByteCursor superblock, uint64_t image_size, ext4_geometry_t& geo);

// The block that holds descriptor block `index` of the table.
uint64_t ext4_desc_block_loc(const ext4_geometry_t& geo, uint64_t index);

// Checks the descriptors in descriptor block `index` (its bytes): every group's
// bitmaps and inode table lie within the file system.
Status ext4_check_desc_block(ByteCursor block, const ext4_geometry_t& geo, uint64_t index);

// Fills `out` with the image's bytes from `offset` on; false when the image ends first
// or cannot be read.
using Ext4ReadAt = std::function<bool(uint64_t offset, Bytes& out)>;

// Both checks on an image of `image_size` bytes read through `read_at`: its
// superblock, then each descriptor block where the superblock places it.
Status ext4_check_layout(uint64_t image_size, const Ext4ReadAt& read_at);

// The same on an image file (or block device).
Status ext4_check_image(const std::string& path);
