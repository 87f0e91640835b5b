/*
 * Checks that the layout an ext2/3/4 image's superblock claims agrees with itself, with the
 * image's size and with its group descriptors. ext4_read_geometry fills an ext4_geometry_t in
 * three stages: group sizes, then counts, then where the descriptor table lies. Each stage relies
 * on fields set by the one before it, and the first failure ends the chain. ext4_check_layout
 * reads the superblock through a caller's reader and derives the geometry. It then finds each
 * descriptor block with ext4_desc_block_loc and checks its descriptors with ext4_check_desc_block.
 * ext4_check_image supplies a pread-based reader for a path, and failures carry a libext2fs code
 * or errno with a text.
 */
#include "fsimage/ext4_geometry.h"

#include <ext2fs/ext2fs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/bytes.h"
#include "app/file_descriptor.h"
#include "app/library_time.h"
#include "fsimage/ext2fs_status.h"

namespace {

// Superblock fields, by their offsets in the superblock.
constexpr size_t kInodesCount = 0;
constexpr size_t kBlocksCountLo = 4;
constexpr size_t kFirstDataBlock = 20;
constexpr size_t kLogBlockSize = 24;
constexpr size_t kLogClusterSize = 28;
constexpr size_t kBlocksPerGroup = 32;
constexpr size_t kClustersPerGroup = 36;
constexpr size_t kInodesPerGroup = 40;
constexpr size_t kMagic = 56;
constexpr size_t kRevLevel = 76;
constexpr size_t kInodeSize = 88;
constexpr size_t kFeatureCompat = 92;
constexpr size_t kFeatureIncompat = 96;
constexpr size_t kFeatureRoCompat = 100;
constexpr size_t kReservedGdtBlocks = 206;
constexpr size_t kDescSize = 254;
constexpr size_t kFirstMetaBg = 260;
constexpr size_t kBlocksCountHi = 336;
constexpr size_t kBackupBgs = 588;

// Group descriptor fields.
constexpr size_t kBlockBitmapLo = 0;
constexpr size_t kInodeBitmapLo = 4;
constexpr size_t kInodeTableLo = 8;
constexpr size_t kBlockBitmapHi = 32;
constexpr size_t kInodeBitmapHi = 36;
constexpr size_t kInodeTableHi = 40;

// 64 KiB, the largest block libext2fs reads.
constexpr uint32_t kMaxLogBlockSize = 6;

// The cursor is a by-value parameter, so the seek moves only this function's copy, and callers can
// read fields in any order from one cursor.
uint32_t u32_at(ByteCursor cur, size_t offset)
{
    cur.seek(offset);
    return cur.u32le();
}

uint16_t u16_at(ByteCursor cur, size_t offset)
{
    cur.seek(offset);
    return cur.u16le();
}

// A block number split in two 32-bit halves; the high half only where descriptors are 64-bit.
uint64_t block_at(ByteCursor cur, size_t lo, size_t hi, bool with_hi)
{
    // Without the high half the result is just the low 32 bits. With it, lo 0x10 and hi 2 give (2
    // << 32) | 16 = 8589934608.
    return u32_at(cur, lo) | (with_hi ? static_cast<uint64_t>(u32_at(cur, hi)) << 32 : 0);
}

// Rounds the quotient up. For example, 10 by 4 gives 2 + 1 = 3, while 8 by 4 gives exactly 2.
uint64_t divide_up(uint64_t value, uint64_t by)
{
    return value / by + (value % by != 0 ? 1 : 0);
}

// Strips factors of `base` until one is left or a remainder appears. 27 with base 3 goes 9, 3, 1
// and is true; 15 stops at 5 and is false. Zero never enters the loop and is false, and 1 is true
// as base to the power 0.
bool is_power_of(uint64_t value, uint64_t base)
{
    while (value > 1 && value % base == 0) value /= base;
    return value == 1;
}

// Whether a group starts with a backup of the superblock (and so of the descriptors).
bool has_super(const ext4_geometry_t& geo, uint64_t group)
{
    // Group 0 always holds the primary copy. Under sparse_super2 only the two listed groups hold
    // backups. Without sparse_super every group does. Otherwise group 1 and odd powers of 3, 5 or
    // 7 do: group 9 and group 25 do, group 6 does not.
    if (group == 0) return true;
    if (geo.sparse_super2) return group == geo.backup_bgs[0] || group == geo.backup_bgs[1];
    if (!geo.sparse_super || group == 1) return true;
    return group % 2 == 1 && (is_power_of(group, 3) || is_power_of(group, 5) || is_power_of(group, 7));
}

Status corrupt_superblock(const std::string& why)
{
    return Status::failure(static_cast<int>(EXT2_ET_CORRUPT_SUPERBLOCK), "the superblock is corrupt: " + why);
}

// Block, cluster and inode sizes, and how many of each a group holds.
Status read_group_sizes(ByteCursor sb, ext4_geometry_t& geo)
{
    // Refusing a log above 6 also keeps the shift below in range. A log of 2 gives 1024 << 2 =
    // 4096-byte blocks, and one bitmap block then covers 32768 bits.
    uint32_t log_block = u32_at(sb, kLogBlockSize);
    if (log_block > kMaxLogBlockSize) {
        return corrupt_superblock("its block size is 2^" + std::to_string(log_block) + " KiB, not 1 to 64 KiB");
    }
    geo.block_size = 1024u << log_block;
    const uint64_t bitmap_bits = 8ull * geo.block_size;

    // A bigalloc bitmap counts clusters; without bigalloc a cluster is a block.
    uint32_t log_cluster = u32_at(sb, kLogClusterSize);
    bool bigalloc = (u32_at(sb, kFeatureRoCompat) & EXT4_FEATURE_RO_COMPAT_BIGALLOC) != 0;
    // The short-circuit tests log_cluster < log_block before subtracting, so the difference cannot
    // wrap. Capping the difference at 31 keeps the later shift of a 32-bit count within 64 bits.
    if (bigalloc ? log_cluster < log_block || log_cluster - log_block > 31 : log_cluster != log_block) {
        return corrupt_superblock("its cluster size 2^" + std::to_string(log_cluster) + " KiB does not suit its " +
                                  std::to_string(geo.block_size) + "-byte blocks");
    }
    uint32_t cluster_bits = log_cluster - log_block;
    uint32_t clusters_per_group = u32_at(sb, kClustersPerGroup);
    geo.blocks_per_group = u32_at(sb, kBlocksPerGroup);
    // A group may hold from 8 clusters up to one bitmap block's bits. Its block count must equal
    // its clusters shifted by cluster_bits exactly. With 4096-byte blocks and no bigalloc, 32768
    // clusters must mean 32768 blocks.
    if (clusters_per_group < 8 || clusters_per_group > bitmap_bits ||
        geo.blocks_per_group != static_cast<uint64_t>(clusters_per_group) << cluster_bits) {
        return corrupt_superblock("a group of " + std::to_string(geo.blocks_per_group) + " blocks in " +
                                  std::to_string(clusters_per_group) + " clusters does not fit one bitmap block of " +
                                  std::to_string(geo.block_size) + " bytes");
    }
    geo.inodes_per_group = u32_at(sb, kInodesPerGroup);
    // Zero inodes per group is refused, so the inode count check below stays meaningful.
    if (geo.inodes_per_group == 0 || geo.inodes_per_group > bitmap_bits) {
        return corrupt_superblock("its " + std::to_string(geo.inodes_per_group) +
                                  " inodes per group do not fit one bitmap block of " +
                                  std::to_string(geo.block_size) + " bytes");
    }
    // Old-revision superblocks have fixed 128-byte inodes, and their size field is not read. The &
    // test passes powers of two only: 256 & 255 is 0, while 384 & 383 is 256.
    geo.inode_size = u32_at(sb, kRevLevel) == EXT2_GOOD_OLD_REV ? EXT2_GOOD_OLD_INODE_SIZE : u16_at(sb, kInodeSize);
    if (geo.inode_size < EXT2_GOOD_OLD_INODE_SIZE || geo.inode_size > geo.block_size ||
        (geo.inode_size & (geo.inode_size - 1)) != 0) {
        return corrupt_superblock("its inode size " + std::to_string(geo.inode_size) +
                                  " is not a power of two from 128 to the block size");
    }
    // The first group begins with the block that holds the superblock, except where
    // 1 KiB blocks are counted in clusters.
    uint32_t first_data_block = u32_at(sb, kFirstDataBlock);
    // The expected value is 1 only for 1 KiB blocks without bigalloc clusters, where the
    // superblock at byte 1024 fills block 1. Otherwise it is 0, and the stored value must match
    // exactly.
    geo.first_data_block = geo.block_size == 1024 && cluster_bits == 0 ? 1 : 0;
    if (first_data_block != geo.first_data_block) {
        return corrupt_superblock("its first data block is " + std::to_string(first_data_block) + ", not " +
                                  std::to_string(geo.first_data_block) + " for " + std::to_string(geo.block_size) +
                                  "-byte blocks");
    }
    return Status::success();
}

// Block and inode counts, against each other and against the image.
Status read_counts(ByteCursor sb, uint64_t image_size, ext4_geometry_t& geo)
{
    uint32_t incompat = u32_at(sb, kFeatureIncompat);
    bool is_64bit = (incompat & EXT4_FEATURE_INCOMPAT_64BIT) != 0;
    geo.blocks_count = block_at(sb, kBlocksCountLo, kBlocksCountHi, is_64bit);
    // Requiring more blocks than first_data_block keeps the subtraction below from wrapping and
    // yields at least one group.
    if (geo.blocks_count <= geo.first_data_block) {
        return corrupt_superblock("it counts " + std::to_string(geo.blocks_count) + " blocks");
    }
    // Dividing the image size instead of multiplying the count avoids overflow. A 10,000,000-byte
    // image with 4096-byte blocks allows at most 2441 blocks.
    if (geo.blocks_count > image_size / geo.block_size) {
        return corrupt_superblock("it counts " + std::to_string(geo.blocks_count) + " blocks of " +
                                  std::to_string(geo.block_size) + " bytes, the image holds " +
                                  std::to_string(image_size) + " bytes");
    }
    // Groups cover the blocks from first_data_block on, with a short last group rounded up. With
    // 8192 blocks per group and first data block 1, 8193 blocks make 1 group and 8194 make 2.
    geo.group_count = divide_up(geo.blocks_count - geo.first_data_block, geo.blocks_per_group);
    uint32_t inodes_count = u32_at(sb, kInodesCount);
    // Every group holds at least one inode, and the count is 32 bits wide.
    if (geo.group_count > UINT32_MAX || inodes_count != geo.group_count * geo.inodes_per_group) {
        return corrupt_superblock("it counts " + std::to_string(inodes_count) + " inodes, not " +
                                  std::to_string(geo.group_count) + " groups of " +
                                  std::to_string(geo.inodes_per_group));
    }
    geo.desc_64bit = is_64bit;
    // Without 64bit the size field is ignored and the fixed 32-byte size is used.
    geo.desc_size = is_64bit ? u16_at(sb, kDescSize) : EXT2_MIN_DESC_SIZE;
    if (geo.desc_size < (is_64bit ? EXT2_MIN_DESC_SIZE_64BIT : EXT2_MIN_DESC_SIZE) ||
        geo.desc_size > EXT2_MAX_DESC_SIZE || (geo.desc_size & (geo.desc_size - 1)) != 0) {
        // A bad descriptor size reports the library's own descriptor-size code rather than the
        // general corrupt-superblock code.
        return Status::failure(static_cast<int>(EXT2_ET_BAD_DESC_SIZE),
                               "the superblock is corrupt: its group descriptors of " +
                                   std::to_string(geo.desc_size) + " bytes are not a power of two from " +
                                   std::to_string(EXT2_MIN_DESC_SIZE_64BIT) + " to " +
                                   std::to_string(EXT2_MAX_DESC_SIZE));
    }
    return Status::success();
}

// Where the descriptor table lies.
Status read_table_place(ByteCursor sb, ext4_geometry_t& geo)
{
    // 4096-byte blocks with 32-byte descriptors hold 128 descriptors per block, so 300 groups need
    // 3 descriptor blocks.
    geo.desc_blocks = divide_up(geo.group_count, geo.block_size / geo.desc_size);
    uint32_t reserved_gdt = u16_at(sb, kReservedGdtBlocks);
    // The limit is one block of 4-byte block numbers: with 4096-byte blocks, at most 1024 reserved
    // blocks.
    if (reserved_gdt > geo.block_size / 4) {
        return corrupt_superblock("it reserves " + std::to_string(reserved_gdt) +
                                  " descriptor blocks for growth, more than one block maps");
    }
    // Without meta_bg every descriptor block follows the superblock. With meta_bg the stored start
    // may not lie past the table's end.
    geo.first_meta_bg = geo.desc_blocks;
    if ((u32_at(sb, kFeatureIncompat) & EXT2_FEATURE_INCOMPAT_META_BG) != 0) {
        geo.first_meta_bg = u32_at(sb, kFirstMetaBg);
        if (geo.first_meta_bg > geo.desc_blocks) {
            return corrupt_superblock("its first meta group " + std::to_string(geo.first_meta_bg) + " lies past its " +
                                      std::to_string(geo.desc_blocks) + " descriptor blocks");
        }
    }
    geo.sparse_super = (u32_at(sb, kFeatureRoCompat) & EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER) != 0;
    geo.sparse_super2 = (u32_at(sb, kFeatureCompat) & EXT4_FEATURE_COMPAT_SPARSE_SUPER2) != 0;
    // Both entries are read whatever the features, but has_super only consults them under
    // sparse_super2.
    geo.backup_bgs[0] = u32_at(sb, kBackupBgs);
    geo.backup_bgs[1] = u32_at(sb, kBackupBgs + 4);
    return Status::success();
}

Status outside(const std::string& what, uint64_t group, uint64_t block, const ext4_geometry_t& geo, errcode_t code)
{
    return Status::failure(static_cast<int>(code), "group " + std::to_string(group) + "'s " + what + " at block " +
                                                       std::to_string(block) + " lies outside the file system's " +
                                                       std::to_string(geo.blocks_count) + " blocks");
}

// Checks that [first, first + count) lies inside [first_data_block, blocks_count). It subtracts
// rather than adds to avoid overflow, and first < blocks_count is tested first so the subtraction
// cannot wrap. With 1000 blocks, first 990 and count 10 pass, while count 11 fails.
bool within(uint64_t first, uint64_t count, const ext4_geometry_t& geo)
{
    return first >= geo.first_data_block && first < geo.blocks_count && count <= geo.blocks_count - first;
}

// Fills `out` from `offset` on; false when the file ends first or fails.
bool read_at(int fd, uint64_t offset, Bytes& out)
{
    // pread may return fewer bytes than asked, so the loop continues from the new offset. EINTR
    // retries, and end of file or any other error gives false.
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

Status ext4_read_geometry(ByteCursor superblock, uint64_t image_size, ext4_geometry_t& geo)
{
    // Value-initialising first means a failed check leaves zeros in every field it did not reach.
    geo = ext4_geometry_t();
    // The length is checked before the magic is read, so a short buffer is never read past its
    // end.
    if (superblock.size() < kExt4SuperblockSize || u16_at(superblock, kMagic) != EXT2_SUPER_MAGIC) {
        return ext2fs_status(EXT2_ET_BAD_MAGIC);
    }
    Status st = read_group_sizes(superblock, geo);
    // The three stages run in this order: the counts need block_size and the per-group sizes, and
    // the table placement needs group_count and desc_size.
    if (st) st = read_counts(superblock, image_size, geo);
    if (st) st = read_table_place(superblock, geo);
    if (!st) return st;
    // The table's first part follows the superblock's block.
    uint64_t table_end = kExt4SuperblockOffset / geo.block_size + 1 + geo.first_meta_bg;
    if (table_end > geo.blocks_count) {
        return corrupt_superblock("its group descriptors end at block " + std::to_string(table_end) +
                                  ", past its " + std::to_string(geo.blocks_count) + " blocks");
    }
    return Status::success();
}

uint64_t ext4_desc_block_loc(const ext4_geometry_t& geo, uint64_t index)
{
    const uint64_t after_superblock = kExt4SuperblockOffset / geo.block_size + 1;
    // Blocks before first_meta_bg lie one after another right after the superblock's block.
    if (index < geo.first_meta_bg) return after_superblock + index;
    // Under meta_bg a descriptor block sits at the start of the first group it describes, after a
    // backup superblock if that group has one. With 4096-byte blocks and 64 per block, index 2
    // describes group 128, which is even and so has no backup, placing it at block 128 * 32768.
    uint64_t group = index * (geo.block_size / geo.desc_size);
    if (group == 0) return after_superblock;
    return geo.first_data_block + group * geo.blocks_per_group + (has_super(geo, group) ? 1 : 0);
}

Status ext4_check_desc_block(ByteCursor block, const ext4_geometry_t& geo, uint64_t index)
{
    const uint64_t per_block = geo.block_size / geo.desc_size;
    // Inode table length is rounded up to blocks: 8192 inodes of 256 bytes in 4096-byte blocks
    // take 512 blocks.
    const uint64_t table_blocks = divide_up(static_cast<uint64_t>(geo.inodes_per_group) * geo.inode_size,
                                            geo.block_size);
    // The last descriptor block may be partly used. With 300 groups and 128 per block, index 2
    // checks groups 256 to 299 only.
    const uint64_t end = std::min(geo.group_count, (index + 1) * per_block);
    for (uint64_t group = index * per_block; group < end; ++group) {
        ByteCursor desc = block.sub(geo.desc_size);
        // A descriptor cursor that is not ok stops the check with a short-read status.
        if (!desc.ok()) return ext2fs_status(EXT2_ET_SHORT_READ);
        uint64_t block_bitmap = block_at(desc, kBlockBitmapLo, kBlockBitmapHi, geo.desc_64bit);
        uint64_t inode_bitmap = block_at(desc, kInodeBitmapLo, kInodeBitmapHi, geo.desc_64bit);
        uint64_t inode_table = block_at(desc, kInodeTableLo, kInodeTableHi, geo.desc_64bit);
        // Each bitmap must be one block inside the file system, and the inode table must be
        // table_blocks blocks. Each failure carries its own libext2fs descriptor code.
        if (!within(block_bitmap, 1, geo)) {
            return outside("block bitmap", group, block_bitmap, geo, EXT2_ET_GDESC_BAD_BLOCK_MAP);
        }
        if (!within(inode_bitmap, 1, geo)) {
            return outside("inode bitmap", group, inode_bitmap, geo, EXT2_ET_GDESC_BAD_INODE_MAP);
        }
        if (!within(inode_table, table_blocks, geo)) {
            return outside("inode table of " + std::to_string(table_blocks) + " blocks", group, inode_table, geo,
                           EXT2_ET_GDESC_BAD_INODE_TABLE);
        }
    }
    return Status::success();
}

Status ext4_check_layout(uint64_t image_size, const Ext4ReadAt& read_at)
{
    Bytes bytes(kExt4SuperblockSize);
    if (!read_at(kExt4SuperblockOffset, bytes)) {
        return Status::failure(static_cast<int>(EXT2_ET_SHORT_READ),
                               "the image of " + std::to_string(image_size) + " bytes holds no whole superblock");
    }
    ext4_geometry_t geo;
    Status st = ext4_read_geometry(ByteCursor(bytes), image_size, geo);
    if (!st) return st;
    // The same buffer, now one block long, is reused for every descriptor block.
    bytes.resize(geo.block_size);
    for (uint64_t index = 0; index < geo.desc_blocks; ++index) {
        uint64_t loc = ext4_desc_block_loc(geo, index);
        // A location past the counted blocks is refused before any read, and a failed read gets
        // the same message.
        if (loc >= geo.blocks_count || !read_at(loc * geo.block_size, bytes)) {
            return corrupt_superblock("its descriptor block " + std::to_string(index) + " at block " +
                                      std::to_string(loc) + " lies past the image");
        }
        st = ext4_check_desc_block(ByteCursor(bytes), geo, index);
        if (!st) return st;
    }
    return Status::success();
}

Status ext4_check_image(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return Status::failure(errno, path + ": " + strerror(errno));
    // The image size is found by seeking to the end of the open descriptor.
    off_t end = lseek(file.fd(), 0, SEEK_END);
    if (end < 0) return Status::failure(errno, path + ": " + strerror(errno));
    // The lambda holds `file` by reference, which is valid because ext4_check_layout returns
    // before `file` goes out of scope.
    return ext4_check_layout(static_cast<uint64_t>(end),
                             [&file](uint64_t offset, Bytes& out) { return read_at(file.fd(), offset, out); });
}
