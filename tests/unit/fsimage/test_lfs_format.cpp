// The format's arithmetic and the bytes of a freshly formatted volume, against the
// values of the format's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fsimage/lfs_ctz.h"
#include "fsimage/lfs_disk.h"
#include "lfs_fixture.h"
#include "memory_volume.h"

namespace {

using lfs_fixture::hex;

TEST(LfsDisk, ChecksumHasNoFinalInversion)
{
    const std::string digits = "123456789";
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, digits.data(), digits.size()), 0x340BC6D9u);
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, std::vector<uint8_t>(64, 0xFF).data(), 64), 0xF09E7845u);
    EXPECT_EQ(lfs_crc(0xFFFFFFFF, std::vector<uint8_t>(64, 0x00).data(), 64), 0x8A729CC9u);
    // A running value continues over pieces.
    EXPECT_EQ(lfs_crc(lfs_crc(0xFFFFFFFF, "1234", 4), "56789", 5), 0x340BC6D9u);
}

TEST(LfsDisk, NamesSortPrefixesAfterLongerNames)
{
    std::vector<std::string> names = {"b", "a", "ab", "abd", "abc", "ab_", "aa", "B"};
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
        return lfs_name_compare(x.data(), x.size(), y.data(), y.size()) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"B", "aa", "ab_", "abc", "abd", "ab", "a", "b"}));
}

TEST(LfsDisk, RevisionsCompareInSequenceArithmetic)
{
    EXPECT_TRUE(lfs_rev_newer(2, 1));
    EXPECT_TRUE(lfs_rev_newer(0, 0xFFFFFFFF));
    EXPECT_FALSE(lfs_rev_newer(0xFFFFFFFF, 0));
    EXPECT_FALSE(lfs_rev_newer(7, 7));
}

TEST(LfsCtz, BlockCountsAndCapacities)
{
    const struct {
        uint64_t size;
        uint64_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {8188, 2}, {8189, 3}, {20000, 5}, {300000, 74}};
    for (const auto& c : cases) EXPECT_EQ(lfs_ctz_blocks(4096, c.size), c.blocks) << c.size;
    EXPECT_EQ(lfs_ctz_capacity(4096, 2), 8188u);
    EXPECT_EQ(lfs_ctz_pointer_count(0), 0u);
    EXPECT_EQ(lfs_ctz_pointer_count(1), 1u);
    EXPECT_EQ(lfs_ctz_pointer_count(4), 3u);
    EXPECT_EQ(lfs_ctz_pointer_count(6), 2u);
}

TEST(LfsFormat, FreshSuperblockMatchesTheDisk20Layout)
{
    MemoryVolume v(4096, 256);
    ASSERT_EQ(v.format(), 0);
    // Revision 1, NAME "littlefs", the six fields of version 2.0, a CRC tag padded to
    // byte 64 and its checksum; the rest erased, the pair's second block untouched.
    EXPECT_EQ(hex(v.image, 0, 64),
              "01000000f00ffff76c6974746c656673" "2fe00010000002000010000000010000"
              "ff000000ffffff7ffe030000701ffc08" "8796675fffffffffffffffffffffffff");
    EXPECT_TRUE(std::all_of(v.image.begin() + 64, v.image.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(LfsFormat, ValidStateBitFollowsTheErasedValue)
{
    MemoryVolume v(4096, 256, 0x00);
    ASSERT_EQ(v.format(), 0);
    // After the superblock tags (last one 0x20100018) the CRC tag must read 0x501FFC10
    // so that the zero bytes after the commit decode as an unwritten tag.
    const uint32_t stored = uint32_t(v.image[0x2c]) << 24 | v.image[0x2d] << 16 | v.image[0x2e] << 8 | v.image[0x2f];
    EXPECT_EQ(stored ^ 0x20100018u, 0x501FFC10u);
    ASSERT_EQ(v.mount(), 0);
    EXPECT_EQ(v.unmount(), 0);
}

TEST(LfsFormat, RefusesConfigurationsTheLayoutCannotServe)
{
    const struct {
        uint32_t block_size, block_count, prog_size, cache_size;
    } cases[] = {{64, 16, 64, 64}, {4096, 1, 64, 64}, {4096, 0, 64, 64}, {4000, 16, 64, 64}, {4096, 16, 0, 64}};
    for (const auto& c : cases) {
        MemoryVolume v(c.block_size, c.block_count ? c.block_count : 1);
        v.cfg.block_count = c.block_count;
        v.cfg.prog_size = c.prog_size;
        v.cfg.cache_size = c.cache_size;
        EXPECT_EQ(v.format(), LFS_ERR_INVAL) << c.block_size << " " << c.block_count;
        EXPECT_FALSE(v.lfs.reason.empty());
        EXPECT_EQ(v.mount(), LFS_ERR_INVAL);
    }
}

}  // namespace
