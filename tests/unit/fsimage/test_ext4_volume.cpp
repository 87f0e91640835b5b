/*
 * Exercises Ext4Volume and Ext4FileWriter: formatting and reading settings back, refusals that
 * leave images alone, round trips of directories and files, writes cut into pieces of many sizes,
 * refused names with their errno codes, discarding a half-written file, and path splitting against
 * a mount point. The helpers read results back through libext2fs directly (namei, read_inode, file
 * reads), not through the volume's own listing, and images are reopened before reading so the
 * values come from disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ext4_fixture.h"
#include "fsimage/ext4_file_writer.h"
#include "fsimage/ext4_tool.h"
#include "fsimage/ext4_volume.h"
#include "unit/support/peers.h"

namespace {

constexpr uint64_t kImageSize = 8u << 20;

// Looks the path up from the root. When the lookup fails, the returned inode stays all zeros, so
// the caller's field checks fail plainly.
struct ext2_inode inode_at(Ext4Volume& volume, const std::string& path)
{
    struct ext2_inode inode;
    memset(&inode, 0, sizeof(inode));
    ext2_ino_t ino = 0;
    EXPECT_EQ(ext2fs_namei(volume.fs(), EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino), 0) << path;
    if (ino != 0) {
        EXPECT_EQ(ext2fs_read_inode(volume.fs(), ino, &inode), 0);
    }
    return inode;
}

// Reads 8192 bytes at a time until a read fails or returns nothing.
std::string contents_at(Ext4Volume& volume, const std::string& path)
{
    ext2_ino_t ino = 0;
    EXPECT_EQ(ext2fs_namei(volume.fs(), EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino), 0) << path;
    ext2_file_t file;
    EXPECT_EQ(ext2fs_file_open(volume.fs(), ino, 0, &file), 0);
    std::string data;
    char buf[8192];
    unsigned int got = 0;
    while (ext2fs_file_read(file, buf, sizeof(buf), &got) == 0 && got > 0) data.append(buf, got);
    ext2fs_file_close(file);
    return data;
}

// Every file gets mtime 1000000000. The data is written in two halves, size / 2 and the rest, so a
// one-byte file goes as 0 then 1 byte. The first failing step's status is returned.
Status write_file(Ext4Volume& volume, const std::string& path, const std::string& data, uint32_t mode = 0644)
{
    Ext4FileWriter writer(volume);
    Status st = writer.open(path, mode, 1000000000);
    size_t written = 0;
    // In two pieces: the writer appends.
    if (st) st = writer.write(reinterpret_cast<const uint8_t*>(data.data()), data.size() / 2, written);
    if (st) st = writer.write(reinterpret_cast<const uint8_t*>(data.data()) + data.size() / 2,
                              data.size() - data.size() / 2, written);
    if (st) st = writer.close();
    return st;
}

// Byte i is (i * 131 + i / 977) & 0xFF. The i / 977 term shifts the sequence every 977 bytes, so
// the 256-byte cycle of i * 131 does not repeat unchanged and a misplaced block shows. At i =
// 1000: 131000 + 1 = 131001, and & 0xFF gives 185.
std::string pattern(size_t len)
{
    std::string data(len, '\0');
    for (size_t i = 0; i < len; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    return data;
}

std::vector<std::string> names_of(const std::vector<ext4_dir_entry_t>& entries)
{
    std::vector<std::string> names;
    for (const ext4_dir_entry_t& e : entries) names.push_back(e.name);
    return names;
}

}  // namespace

// Nine formats. Each is checked for the full length and block size, the fixture's UUID, and the
// type's feature sets plus has_journal from ext3 on. Also checked: no 64bit or metadata_csum, a
// journal only from ext3 on, 256-byte inodes only for ext4, 32-byte descriptors, at least one
// inode per 4096 bytes (2048 for 8 MiB) and an empty label.
TEST_F(Ext4Test, FormatThenReadBackEachTypeAndBlockSize)
{
    for (int type : {kFsTypeExt2, kFsTypeExt3, kFsTypeExt4}) {
        for (uint32_t bs : {1024u, 2048u, 4096u}) {
            SCOPED_TRACE("ext" + std::to_string(type) + " " + std::to_string(bs));
            std::string image = format("i.img", kImageSize, type, bs);
            Ext4Volume volume;
            ASSERT_TRUE(volume.open(image).ok());
            ext4_mkfs_info_t info;
            ASSERT_TRUE(ext4_mkfs_read_info(volume, info).ok());
            EXPECT_EQ(info.len, kImageSize);
            EXPECT_EQ(info.block_size, bs);
            EXPECT_EQ(memcmp(info.uuid, mkfs_info(bs).uuid, 16), 0);
            ext4_features_t want = ext4_features_of(type);
            uint32_t journal_bit = type >= kFsTypeExt3 ? EXT3_FEATURE_COMPAT_HAS_JOURNAL : 0;
            EXPECT_EQ(info.feat_compat, want.compat | journal_bit);
            EXPECT_EQ(info.feat_incompat, want.incompat);
            EXPECT_EQ(info.feat_ro_compat, want.ro_compat);
            EXPECT_EQ(info.feat_incompat & EXT4_FEATURE_INCOMPAT_64BIT, 0u);
            EXPECT_EQ(info.feat_ro_compat & EXT4_FEATURE_RO_COMPAT_METADATA_CSUM, 0u);
            EXPECT_EQ(info.journal_blocks > 0, type >= kFsTypeExt3);
            EXPECT_EQ(info.inode_size, type == kFsTypeExt4 ? 256u : 128u);
            EXPECT_EQ(info.dsc_size, 32u);
            EXPECT_GE(info.inodes, kImageSize / 4096);
            EXPECT_STREQ(info.label, "");
        }
    }
}

// 1 MiB is too small for the ext4 journal. The refusal must leave no open file system and every
// 'Z' byte in place. The same file then takes ext2, which needs no journal.
TEST_F(Ext4Test, ImageTooSmallForAJournalIsLeftUntouched)
{
    std::string image = write("small.img", std::string(1 << 20, 'Z'));
    Ext4Volume volume;
    Status st = ext4_mkfs(image, mkfs_info(4096), kFsTypeExt4, volume);
    EXPECT_EQ(st.code, static_cast<int>(EXT2_ET_JOURNAL_TOO_SMALL));
    EXPECT_EQ(volume.fs(), nullptr);  // a refused file system is never written
    std::ifstream in(image, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, std::string(1 << 20, 'Z'));
    // ext2 needs no journal and fits.
    EXPECT_TRUE(ext4_mkfs(image, mkfs_info(4096), kFsTypeExt2, volume).ok());
    EXPECT_TRUE(volume.close().ok());
}

// Block sizes 0 and 512 and type 5 are refused with EINVAL. A missing image fails both formatting
// and opening.
TEST_F(Ext4Test, MissingImageAndBadParametersFail)
{
    std::string image = write("z.img", std::string(1 << 20, '\0'));
    Ext4Volume volume;
    EXPECT_EQ(ext4_mkfs(image, mkfs_info(0), kFsTypeExt2, volume).code, EINVAL);
    EXPECT_EQ(ext4_mkfs(image, mkfs_info(512), kFsTypeExt2, volume).code, EINVAL);
    EXPECT_EQ(ext4_mkfs(image, mkfs_info(1024), 5, volume).code, EINVAL);
    EXPECT_FALSE(ext4_mkfs(path("none.img"), mkfs_info(4096), kFsTypeExt4, volume).ok());
    EXPECT_FALSE(volume.open(path("none.img")).ok());
}

// A fresh root lists ".", "..", "lost+found" in that order, all of them directories. A missing
// directory cannot be listed.
TEST_F(Ext4Test, FreshImageListsItsRoot)
{
    std::string image = format("i.img", kImageSize, kFsTypeExt4, 4096);
    Ext4Volume volume;
    ASSERT_TRUE(volume.open(image).ok());
    EXPECT_FALSE(volume.needs_recovery());
    std::vector<ext4_dir_entry_t> entries;
    ASSERT_TRUE(volume.list_dir("/", entries).ok());
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{".", "..", "lost+found"}));
    for (const ext4_dir_entry_t& e : entries) EXPECT_EQ(e.type, EXT2_FT_DIR);
    EXPECT_FALSE(volume.list_dir("/nothere", entries).ok());
}

// The second make_dir of "/a/b/c" succeeds, and the directory then reads back with its 0750 mode.
// The parent "/a", made on the way, gets 0755. The setuid bit of 04755 survives, the owner is 0,
// and only ext4 files carry the extents flag.
TEST_F(Ext4Test, DirectoriesAndFilesRoundTrip)
{
    for (int type : {kFsTypeExt2, kFsTypeExt4}) {
        SCOPED_TRACE(type);
        std::string big = pattern(300000);
        std::string image;
        {
            Ext4Volume volume;
            image = format("i.img", kImageSize, type, 1024, volume);
            ASSERT_TRUE(volume.make_dir("/a/b/c", 0700, 1234567).ok());
            ASSERT_TRUE(volume.make_dir("/a/b/c", 0750, 1234567).ok());  // an existing directory is kept
            ASSERT_TRUE(write_file(volume, "/a/b/c/big", big, 04755).ok());
            ASSERT_TRUE(write_file(volume, "/x/y/empty", "", 0600).ok());  // parents made on the way
            ASSERT_TRUE(volume.close().ok());
        }
        Ext4Volume volume;
        ASSERT_TRUE(volume.open(image).ok());
        EXPECT_EQ(inode_at(volume, "/a/b/c").i_mode, LINUX_S_IFDIR | 0750);
        EXPECT_EQ(inode_at(volume, "/a/b/c").i_mtime, 1234567u);
        EXPECT_EQ(inode_at(volume, "/a").i_mode, LINUX_S_IFDIR | 0755);
        struct ext2_inode file = inode_at(volume, "/a/b/c/big");
        EXPECT_EQ(file.i_mode, LINUX_S_IFREG | 04755);
        EXPECT_EQ(file.i_mtime, 1000000000u);
        EXPECT_EQ(file.i_uid, 0);
        EXPECT_EQ((file.i_flags & EXT4_EXTENTS_FL) != 0, type == kFsTypeExt4);
        EXPECT_EQ(contents_at(volume, "/a/b/c/big"), big);
        EXPECT_EQ(contents_at(volume, "/x/y/empty"), "");
        std::vector<ext4_dir_entry_t> entries;
        ASSERT_TRUE(volume.list_dir("/a/b/c", entries).ok());
        ASSERT_EQ(names_of(entries), (std::vector<std::string>{".", "..", "big"}));
        EXPECT_EQ(entries[2].type, EXT2_FT_REG_FILE);
    }
}

// Whole blocks go out in runs, the rest waits for the next piece: pieces of any size
// around the block size make the same file.
TEST_F(Ext4Test, PiecesOfAnySizeMakeTheSameFile)
{
    // 70000 bytes is 68 blocks of 1024 plus 368, so the last block is partial. The piece sizes sit
    // just under, on and over the block size, plus 3079, and one piece of the whole file. Each
    // result must pass e2fsck -fn and read back with i_size 70000.
    const std::string data = pattern(70000);
    for (int type : {kFsTypeExt2, kFsTypeExt4}) {
        for (size_t piece : {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{3 * 1024 + 7}, data.size()}) {
            SCOPED_TRACE("ext" + std::to_string(type) + ", pieces of " + std::to_string(piece));
            std::string image;
            {
                Ext4Volume volume;
                image = format("i.img", kImageSize, type, 1024, volume);
                Ext4FileWriter writer(volume);
                ASSERT_TRUE(writer.open("/f", 0644, 0).ok());
                for (size_t at = 0; at < data.size(); at += piece) {
                    size_t len = std::min(piece, data.size() - at);
                    size_t written = 0;
                    ASSERT_TRUE(writer.write(reinterpret_cast<const uint8_t*>(data.data()) + at, len, written).ok());
                    ASSERT_EQ(written, len);
                }
                ASSERT_TRUE(writer.close().ok());
                ASSERT_TRUE(volume.close().ok());
            }
            EXPECT_EQ(run_command(e2fs("e2fsck") + " -fn " + image), 0);
            Ext4Volume volume;
            ASSERT_TRUE(volume.open(image).ok());
            EXPECT_EQ(contents_at(volume, "/f"), data);
            EXPECT_EQ(inode_at(volume, "/f").i_size, data.size());
        }
    }
}

// With "/f" in place: creating it again or lost+found gives EEXIST, going through "/f" gives
// ENOTDIR, and the root gives EISDIR. A 256-character name is too long, while 255 characters are
// accepted.
TEST_F(Ext4Test, RefusedNames)
{
    Ext4Volume volume;
    format("i.img", kImageSize, kFsTypeExt4, 4096, volume);
    ASSERT_TRUE(write_file(volume, "/f", "x").ok());
    struct Case {
        const char* path;
        int code;
    } cases[] = {
        {"/f", EEXIST},
        {"/lost+found", EEXIST},
        {"/f/g", ENOTDIR},
        {"/", EISDIR},
    };
    for (const Case& c : cases) EXPECT_EQ(write_file(volume, c.path, "y").code, c.code) << c.path;
    EXPECT_EQ(write_file(volume, "/" + std::string(256, 'n'), "y").code, ENAMETOOLONG);
    EXPECT_EQ(volume.make_dir("/f/d", 0755, 0).code, ENOTDIR);
    EXPECT_TRUE(write_file(volume, "/" + std::string(255, 'n'), "y").ok());
    EXPECT_TRUE(volume.close().ok());
}

// 200000 bytes are written and then discarded, which must remove the file's name. The free counts
// must end one block and one inode below the start: the directory "/d", made on the way, keeps its
// inode and its block.
TEST_F(Ext4Test, DiscardGivesBackEverything)
{
    Ext4Volume volume;
    format("i.img", kImageSize, kFsTypeExt4, 1024, volume);
    blk64_t free_blocks = ext2fs_free_blocks_count(volume.fs()->super);
    uint32_t free_inodes = volume.fs()->super->s_free_inodes_count;
    {
        Ext4FileWriter writer(volume);
        ASSERT_TRUE(writer.open("/d/partial", 0644, 0).ok());
        std::string data = pattern(200000);
        size_t written = 0;
        ASSERT_TRUE(writer.write(reinterpret_cast<const uint8_t*>(data.data()), data.size(), written).ok());
        writer.discard();
    }
    ext2_ino_t ino = 0;
    EXPECT_EQ(ext2fs_namei(volume.fs(), EXT2_ROOT_INO, EXT2_ROOT_INO, "/d/partial", &ino), EXT2_ET_FILE_NOT_FOUND);
    // Only the parent directory made on the way stays.
    EXPECT_EQ(ext2fs_free_blocks_count(volume.fs()->super), free_blocks - 1);
    EXPECT_EQ(volume.fs()->super->s_free_inodes_count, free_inodes - 1);
    EXPECT_TRUE(volume.close().ok());
}

// Splitting drops empty parts and "." but keeps "..", and "/" splits into nothing. Mapping to the
// mount point strips it only at a whole part: "/mp" and "/mp/" become "/", while "/mpx/a" is not
// under "/mp/".
TEST(Ext4Paths, PartsAndMountPoint)
{
    EXPECT_EQ(ext4_path_parts("//a/./b//c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ext4_path_parts("/../x"), (std::vector<std::string>{"..", "x"}));
    EXPECT_TRUE(ext4_path_parts("/").empty());

    struct Case {
        const char* image;
        const char* mount;
        bool under;
        const char* fs_path;
    } cases[] = {
        {"/etc/a", "/", true, "/etc/a"},
        {"/", "/", true, "/"},
        {"/mp/etc/a", "/mp/", true, "/etc/a"},
        {"/mp", "/mp/", true, "/"},
        {"/mp/", "/mp/", true, "/"},
        {"/mpx/a", "/mp/", false, ""},
        {"/etc/a", "/mp/", false, ""},
    };
    for (const Case& c : cases) {
        std::string fs_path;
        EXPECT_EQ(ext4_fs_path(c.image, c.mount, fs_path), c.under) << c.image << " in " << c.mount;
        if (c.under) {
            EXPECT_EQ(fs_path, c.fs_path) << c.image;
        }
    }
}
