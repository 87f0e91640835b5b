/*
 * Runs ext4_check_image and Ext4Volume::open against images made by the host's mke2fs. Some of
 * those images are then damaged by writing one little-endian field at a fixed superblock or
 * group-descriptor offset. Clean layouts must pass e2fsck -fn and both calls. Each damaged image
 * must be refused by both calls with the same libext2fs error code and a reason quoting the
 * numbers involved, and e2fsck must also find something to mend. Truncated images and a raw
 * superblock read through ext4_read_geometry are checked the same way.
 */
#include <gtest/gtest.h>
#include <ext2fs/ext2fs.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ext4_fixture.h"
#include "fsimage/ext4_geometry.h"
#include "fsimage/ext4_volume.h"
#include "unit/support/peers.h"

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

struct Made {
    const char* type;
    uint32_t block;
    uint64_t size;
    const char* options;
};

// Labels a case in the trace, for example "ext4 1024-byte blocks 8192 KiB -O 64bit".
std::string describe(const Made& m)
{
    return std::string(m.type) + " " + std::to_string(m.block) + "-byte blocks " + std::to_string(m.size / kKiB) +
           " KiB " + m.options;
}

// Opening for both input and output keeps the file's length and other bytes. The value goes out
// least significant byte first: 0x1234 with width 2 writes 0x34 then 0x12.
void put_le(const std::string& image, uint64_t offset, uint64_t value, int width)
{
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    for (int i = 0; i < width; ++i) f.put(static_cast<char>(value >> (8 * i)));
}

class Ext4GeometryTest : public Ext4Test {
protected:
    // Each case reuses i.img, so the old file is removed first. The new one is grown to m.size by
    // truncate before mke2fs (quiet, forced) formats it with the case's type, block size and extra
    // options.
    std::string make(const Made& m)
    {
        std::string image = path("i.img");
        unlink(image.c_str());
        EXPECT_EQ(truncate(write("i.img", "").c_str(), static_cast<off_t>(m.size)), 0);
        run(e2fs("mke2fs") + " -q -F -t " + m.type + " -b " + std::to_string(m.block) + " " + m.options + " " +
            image);
        return image;
    }

    // 0 when e2fsck finds nothing to mend; it may mend the image.
    int fsck_mending(const std::string& image) const
    {
        // -y answers yes to every repair, so the image may be changed; callers run this only after
        // all other checks on the image.
        return run_command(e2fs("e2fsck") + " -fy " + image);
    }
};

// Superblock and descriptor offsets that the damaged images below change.
constexpr uint64_t kSb = 1024;
// Field offsets of the standard ext2/ext4 superblock, counted from its start at byte 1024 of the
// image: inode count, first data block, log of block size, blocks, clusters and inodes per group,
// inode size, reserved descriptor blocks, descriptor size and first meta group.
constexpr uint64_t kSbInodesCount = kSb + 0;
constexpr uint64_t kSbFirstDataBlock = kSb + 20;
constexpr uint64_t kSbLogBlockSize = kSb + 24;
constexpr uint64_t kSbBlocksPerGroup = kSb + 32;
constexpr uint64_t kSbClustersPerGroup = kSb + 36;
constexpr uint64_t kSbInodesPerGroup = kSb + 40;
constexpr uint64_t kSbInodeSize = kSb + 88;
constexpr uint64_t kSbReservedGdt = kSb + 206;
constexpr uint64_t kSbDescSize = kSb + 254;
constexpr uint64_t kSbFirstMetaBg = kSb + 260;

}  // namespace

// The layouts span features that move the metadata around: no resize inode, meta_bg, 64bit
// descriptors, sparse_super2, bigalloc clusters, 1024-byte inodes, and a 3 GiB image. The ASSERT
// on e2fsck -fn stops the test when the host tools themselves reject a layout.
TEST_F(Ext4GeometryTest, ImagesMadeByMke2fsPass)
{
    const Made made[] = {
        {"ext2", 1024, 300 * kKiB, ""},
        {"ext2", 4096, 8 * kMiB, "-r 0"},
        {"ext2", 1024, 8 * kMiB, "-O none"},
        {"ext2", 2048, 33 * kMiB, "-O ^resize_inode"},
        {"ext3", 1024, 70 * kMiB, "-g 1024"},
        {"ext3", 2048, 8 * kMiB, ""},
        {"ext4", 1024, 8 * kMiB, ""},
        {"ext4", 2048, 64 * kMiB, "-O 64bit"},
        {"ext4", 1024, 64 * kMiB, "-O meta_bg,^resize_inode"},
        {"ext4", 4096, 64 * kMiB, "-O meta_bg,^resize_inode,64bit"},
        {"ext4", 1024, 200 * kMiB, "-O sparse_super2"},
        {"ext4", 1024, 64 * kMiB, "-O bigalloc -C 16384"},
        {"ext4", 4096, 64 * kMiB, "-O bigalloc -C 65536"},
        {"ext4", 2048, 64 * kMiB, "-O ^metadata_csum,uninit_bg,^flex_bg"},
        {"ext4", 4096, 64 * kMiB, "-I 1024 -N 100"},
        {"ext4", 4096, 3072 * kMiB, "-O 64bit,meta_bg,^resize_inode"},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(describe(m));
        std::string image = make(m);
        ASSERT_EQ(run_command(e2fs("e2fsck") + " -fn " + image), 0);
        Status st = ext4_check_image(image);
        EXPECT_TRUE(st.ok()) << st.reason;
        Ext4Volume volume;
        st = volume.open(image);
        EXPECT_TRUE(st.ok()) << st.reason;
    }
    // And the tool's own, of every type and block size.
    for (int type : {kFsTypeExt2, kFsTypeExt3, kFsTypeExt4}) {
        for (uint32_t block : {1024u, 2048u, 4096u}) {
            Status st = ext4_check_image(format("own.img", 8 * kMiB, type, block));
            EXPECT_TRUE(st.ok()) << type << " " << block << ": " << st.reason;
        }
    }
}

// Each damage is one that e2fsck mends or gives up on (after the check: it mends the image).
TEST_F(Ext4GeometryTest, DamagedImagesAreRefusedBeforeLibext2fsReadsThem)
{
    const Made ext2_1k{"ext2", 1024, 512 * kKiB, ""};
    const Made ext4_1k{"ext4", 1024, 8 * kMiB, "-O ^metadata_csum,^64bit -g 1024"};
    const Made ext4_4k{"ext4", 4096, 64 * kMiB, "-O ^metadata_csum,64bit,^flex_bg -g 4096"};
    const Made meta_bg{"ext4", 1024, 8 * kMiB, "-O ^metadata_csum,meta_bg,^resize_inode -g 256"};
    // ext4_1k: descriptors from block 2 on; ext4_4k: from block 1 on, 64 bytes each.
    const uint64_t ext4_1k_desc1 = 2 * kKiB + 32;
    const uint64_t ext4_4k_desc2 = 4 * kKiB + 2 * 64;
    struct Case {
        const char* what;
        Made made;
        uint64_t offset;
        uint64_t value;
        int width;
        errcode_t code;
        const char* reason;
    } cases[] = {
        {"first data block 255", ext2_1k, kSbFirstDataBlock, 255, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its first data block is 255, not 1 for 1024-byte blocks"},
        {"first data block 64", ext4_1k, kSbFirstDataBlock, 0x40, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its first data block is 64, not 1"},
        {"first data block 1 with 4 KiB blocks", ext4_4k, kSbFirstDataBlock, 1, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its first data block is 1, not 0 for 4096-byte blocks"},
        {"128 KiB blocks", ext2_1k, kSbLogBlockSize, 7, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its block size is 2^7 KiB, not 1 to 64 KiB"},
        {"more blocks per group than a bitmap holds", ext2_1k, kSbBlocksPerGroup, 8193, 4,
         EXT2_ET_CORRUPT_SUPERBLOCK, "a group of 8193 blocks in 8192 clusters"},
        {"more clusters per group than a bitmap holds", ext4_1k, kSbClustersPerGroup, 16384, 4,
         EXT2_ET_CORRUPT_SUPERBLOCK, "does not fit one bitmap block of 1024 bytes"},
        {"more inodes per group than a bitmap holds", ext4_4k, kSbInodesPerGroup, 32769, 4,
         EXT2_ET_CORRUPT_SUPERBLOCK, "its 32769 inodes per group do not fit"},
        {"no inodes per group", ext2_1k, kSbInodesPerGroup, 0, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its 0 inodes per group"},
        {"inode size 100", ext4_1k, kSbInodeSize, 100, 2, EXT2_ET_CORRUPT_SUPERBLOCK, "its inode size 100"},
        {"inode count off by one", ext4_1k, kSbInodesCount, 2047, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "it counts 2047 inodes, not 8 groups of 256"},
        {"descriptor size 48", ext4_4k, kSbDescSize, 48, 2, EXT2_ET_BAD_DESC_SIZE,
         "its group descriptors of 48 bytes"},
        {"growth reserve past one block", ext4_1k, kSbReservedGdt, 257, 2, EXT2_ET_CORRUPT_SUPERBLOCK,
         "it reserves 257 descriptor blocks"},
        {"first meta group past the table", meta_bg, kSbFirstMetaBg, 3, 4, EXT2_ET_CORRUPT_SUPERBLOCK,
         "its first meta group 3 lies past its 2 descriptor blocks"},
        {"block bitmap past the end", ext4_1k, ext4_1k_desc1 + 0, 8192, 4, EXT2_ET_GDESC_BAD_BLOCK_MAP,
         "group 1's block bitmap at block 8192 lies outside the file system's 8192 blocks"},
        {"inode bitmap in block 0", ext4_1k, ext4_1k_desc1 + 4, 0, 4, EXT2_ET_GDESC_BAD_INODE_MAP,
         "group 1's inode bitmap at block 0"},
        {"inode table running past the end", ext4_1k, ext4_1k_desc1 + 8, 8190, 4, EXT2_ET_GDESC_BAD_INODE_TABLE,
         "group 1's inode table of 64 blocks at block 8190"},
        {"inode table's high half", ext4_4k, ext4_4k_desc2 + 40, 1, 4, EXT2_ET_GDESC_BAD_INODE_TABLE,
         "group 2's inode table of 256 blocks at block 42949"},
    };
    // Each case starts from a fresh image. The e2fsck run comes last because it may rewrite the
    // image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = make(c.made);
        put_le(image, c.offset, c.value, c.width);
        Status st = ext4_check_image(image);
        EXPECT_EQ(st.code, static_cast<int>(c.code)) << st.reason;
        EXPECT_NE(st.reason.find(c.reason), std::string::npos) << st.reason;
        Ext4Volume volume;
        EXPECT_EQ(volume.open(image).code, static_cast<int>(c.code));
        EXPECT_NE(fsck_mending(image), 0);
    }
}

// 8 MiB less one byte still holds the superblock but not all 8192 blocks. 2047 bytes end before
// byte 2048, where the superblock at 1024 ends, and 1000 bytes end before it starts. A missing
// file gives ENOENT.
TEST_F(Ext4GeometryTest, ImageShorterThanItsFileSystemIsRefused)
{
    struct Case {
        uint64_t keep;
        errcode_t code;
        const char* reason;
    } cases[] = {
        {8 * kMiB - 1, EXT2_ET_CORRUPT_SUPERBLOCK, "it counts 8192 blocks of 1024 bytes, the image holds 8388607 bytes"},
        {2047, EXT2_ET_SHORT_READ, "the image of 2047 bytes holds no whole superblock"},
        {1000, EXT2_ET_SHORT_READ, "the image of 1000 bytes holds no whole superblock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        std::string image = make({"ext2", 1024, 8 * kMiB, ""});
        ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(c.keep)), 0);
        Status st = ext4_check_image(image);
        EXPECT_EQ(st.code, static_cast<int>(c.code));
        EXPECT_NE(st.reason.find(c.reason), std::string::npos) << st.reason;
        EXPECT_NE(fsck_mending(image), 0);
    }
    Status st = ext4_check_image(path("none.img"));
    EXPECT_EQ(st.code, ENOENT);
}

// An all-zero superblock fails on its magic. With 0xEF53 stored little-endian at offset 56, a
// cursor over only 600 of the buffer's bytes is still expected to give the bad-magic code.
TEST(Ext4Geometry, ParsesTheSuperblockThroughABoundedCursor)
{
    std::vector<uint8_t> sb(kExt4SuperblockSize, 0);
    ext4_geometry_t geo;
    EXPECT_EQ(ext4_read_geometry(ByteCursor(sb), 1 << 20, geo).code, static_cast<int>(EXT2_ET_BAD_MAGIC));
    sb[56] = 0x53;
    sb[57] = 0xEF;
    EXPECT_EQ(ext4_read_geometry(ByteCursor(sb.data(), 600), 1 << 20, geo).code,
              static_cast<int>(EXT2_ET_BAD_MAGIC));
}
