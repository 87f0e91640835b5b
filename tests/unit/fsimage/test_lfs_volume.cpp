// The volume's calls: what they make survives an unmount and a mount, their errors,
// and a full volume reported by the call that fills it, with nothing half-made left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_volume.h"

namespace {

// The same sequence as byte_at, with seed added before the shift, so each block size writes
// different contents.
std::string pattern(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) >> 3);
    return out;
}

// Uses EXPECT and not ASSERT, so a failed unmount or mount is reported but the tree is still
// returned and compared.
Tree remounted(MemoryVolume& v)
{
    EXPECT_EQ(v.unmount(), 0);
    EXPECT_EQ(v.mount(), 0) << v.lfs.reason;
    return v.tree();
}

TEST(LfsVolume, TreeSurvivesUnmountAtEveryBlockSize)
{
    for (uint32_t bs : {128u, 512u, 4096u}) {
        // 2 MiB of storage in each case: 16384, 4096 or 512 blocks.
        MemoryVolume v(bs, 2 * 1024 * 1024 / bs);
        ASSERT_EQ(v.format_and_mount(), 0);
        // 64 bytes from 512 up, bs / 8 below, so 16 at 128; the files just at and one past this
        // size test both sides of the inline limit.
        const uint32_t inline_max = bs >= 512 ? 64 : bs / 8;
        ASSERT_EQ(lfs_mkdir(&v.lfs, "/a"), 0);
        ASSERT_EQ(lfs_mkdir(&v.lfs, "/a/b"), 0);
        ASSERT_EQ(lfs_mkdir(&v.lfs, "/empty"), 0);
        const std::vector<std::pair<std::string, size_t>> files = {
            {"/zero", 0}, {"/one", 1}, {"/a/at_inline", inline_max}, {"/a/past_inline", inline_max + 1},
            {"/a/b/blocks", 5 * bs + 17}, {"/big", 300000},
        };
        Tree expect;
        for (const auto& f : files) {
            const std::string data = pattern(f.second, bs);
            ASSERT_EQ(v.write_file(f.first, data), 0) << f.first;
            expect[f.first] = TreeEntry{false, data, {}};
        }
        ASSERT_EQ(v.set_attr("/a/b/blocks", 't', "abcd"), 0);
        ASSERT_EQ(v.set_attr("/a", 'c', "dir!"), 0);
        ASSERT_EQ(v.set_attr("/", 't', "rootrootroot"), 0);
        expect["/a/b/blocks"].attrs['t'] = "abcd";
        // The key "" stands for the root, which carries an attribute too.
        expect[""] = TreeEntry{true, "", {{'t', "rootrootroot"}}};
        expect["/a"] = TreeEntry{true, "", {{'c', "dir!"}}};
        expect["/a/b"] = TreeEntry{true, "", {}};
        expect["/empty"] = TreeEntry{true, "", {}};
        // Checked both before and after the remount, so the live view and what was written to
        // storage must agree.
        EXPECT_EQ(v.tree(), expect) << bs;
        EXPECT_EQ(remounted(v), expect) << bs;
    }
}

TEST(LfsVolume, LargeDirectoriesSplitAndStayReachableByName)
{
    MemoryVolume v(512, 4096);
    ASSERT_EQ(v.format_and_mount(), 0);
    ASSERT_EQ(lfs_mkdir(&v.lfs, "/d"), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        // Names that are prefixes of each other, where plain byte order would go wrong.
        names.push_back(std::string(1 + i % 7, static_cast<char>('a' + i % 5)) + std::to_string(i / 35));
    }
    for (const std::string& name : names) ASSERT_EQ(v.write_file("/d/" + name, name), 0) << name;
    remounted(v);
    for (const std::string& name : names) EXPECT_EQ(v.read_file("/d/" + name), name);
    // A count of 600 shows no entry was lost or doubled when the directory split.
    EXPECT_EQ(v.names("/d").size(), 600u);
}

TEST(LfsVolume, FullVolumeIsReportedByTheWriteThatFillsIt)
{
    // Four blocks of 512: the root pair and two blocks for one list (1020 bytes).
    MemoryVolume v(512, 4);
    ASSERT_EQ(v.format_and_mount(), 0);
    lfs_file_t f;
    ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_WRONLY | LFS_O_CREAT), 0);
    const std::string data = pattern(1021, 1);
    // 1020 bytes are what two blocks of 512 hold, 512 + 508, so the next byte has no block left.
    EXPECT_EQ(lfs_file_write(&v.lfs, &f, data.data(), 1020), 1020);
    EXPECT_EQ(lfs_file_write(&v.lfs, &f, data.data() + 1020, 1), LFS_ERR_NOSPC);
    // Closing still succeeds and keeps the 1020 bytes written before the failure.
    EXPECT_EQ(lfs_file_close(&v.lfs, &f), 0);
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/d"), LFS_ERR_NOSPC);
    Tree tree = remounted(v);
    // Two entries: the root and /f; the refused directory left nothing behind.
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree["/f"].data, data.substr(0, 1020));
}

TEST(LfsVolume, EntriesThatDoNotFitAreTakenBack)
{
    // Two blocks of 256: only the root pair, whose entries may take 128 bytes; the
    // superblock takes 40 and a file open for writing is counted at its largest (41
    // bytes with a one-letter name).
    MemoryVolume v(256, 2);
    ASSERT_EQ(v.format_and_mount(), 0);
    // Two blocks hold only the root pair, so there is no pair left for a directory.
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/d"), LFS_ERR_NOSPC);  // a directory needs a pair of its own
    EXPECT_EQ(v.write_file("/" + std::string(200, 'n'), ""), LFS_ERR_NOSPC);
    EXPECT_EQ(v.write_file("/a", std::string(32, 'a')), 0);
    EXPECT_EQ(v.write_file("/b", "x"), 0);
    EXPECT_EQ(v.write_file("/c", ""), LFS_ERR_NOSPC);  // the pair is filled
    EXPECT_EQ(v.set_attr("/a", 'x', std::string(60, 'x')), LFS_ERR_NOSPC);
    // The refused entries leave no names behind in the live directory.
    EXPECT_EQ(v.names(""), (std::vector<std::string>{"a", "b"}));
    Tree tree = remounted(v);
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree["/a"].data, std::string(32, 'a'));
    // The refused attribute was not stored, even partly.
    EXPECT_TRUE(tree["/a"].attrs.empty());
    EXPECT_EQ(tree["/b"].data, "x");
}

TEST(LfsVolume, CallsReportTheirErrors)
{
    MemoryVolume v(512, 64);
    ASSERT_EQ(v.format_and_mount(), 0);
    ASSERT_EQ(lfs_mkdir(&v.lfs, "/d"), 0);
    ASSERT_EQ(v.write_file("/f", "data"), 0);
    lfs_file_t f;
    lfs_dir_t d;
    char buf[8];
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/d"), LFS_ERR_EXIST);
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/"), LFS_ERR_EXIST);
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/x/y"), LFS_ERR_NOENT);
    EXPECT_EQ(lfs_mkdir(&v.lfs, "/f/y"), LFS_ERR_NOTDIR);
    EXPECT_EQ(lfs_mkdir(&v.lfs, ("/" + std::string(256, 'n')).c_str()), LFS_ERR_NAMETOOLONG);
    EXPECT_EQ(lfs_file_open(&v.lfs, &f, "/missing", LFS_O_RDONLY), LFS_ERR_NOENT);
    EXPECT_EQ(lfs_file_open(&v.lfs, &f, "/d", LFS_O_RDONLY), LFS_ERR_ISDIR);
    EXPECT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_EXCL), LFS_ERR_EXIST);
    EXPECT_EQ(lfs_dir_open(&v.lfs, &d, "/f"), LFS_ERR_NOTDIR);
    EXPECT_EQ(lfs_getattr(&v.lfs, "/f", 't', buf, 4), LFS_ERR_NOATTR);
    // An attribute of 1023 bytes cannot fit into metadata on 512-byte blocks.
    EXPECT_EQ(lfs_setattr(&v.lfs, "/f", 't', std::string(1023, 'a').data(), 1023), LFS_ERR_NOSPC);
    ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_WRONLY), 0);
    // Reading a file opened write-only, or writing one opened read-only, is refused with
    // LFS_ERR_BADF.
    EXPECT_EQ(lfs_file_read(&v.lfs, &f, buf, 4), LFS_ERR_BADF);
    EXPECT_EQ(lfs_file_close(&v.lfs, &f), 0);
    ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_RDONLY), 0);
    EXPECT_EQ(lfs_file_write(&v.lfs, &f, "x", 1), LFS_ERR_BADF);
    EXPECT_EQ(lfs_file_close(&v.lfs, &f), 0);
}

TEST(LfsVolume, PathsAndAttributesReadLikeTheDriversDo)
{
    MemoryVolume v(512, 64);
    ASSERT_EQ(v.format_and_mount(), 0);
    ASSERT_EQ(lfs_mkdir(&v.lfs, "/d"), 0);
    // A path without a leading slash, with a doubled slash and a ".", reaches the same file as
    // "/d/f".
    ASSERT_EQ(v.write_file("d//./f", "x"), 0);
    EXPECT_EQ(v.read_file("/d/../d/f"), "x");
    // "" names the root.
    ASSERT_EQ(v.set_attr("", 't', "12345678"), 0);
    char buf[12];
    // The return value is the stored size, 8, whatever the buffer's size.
    EXPECT_EQ(lfs_getattr(&v.lfs, "/", 't', buf, sizeof(buf)), 8);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string("12345678\0\0\0\0", 12));  // zero-filled
    EXPECT_EQ(lfs_getattr(&v.lfs, "/", 't', buf, 4), 8);
    EXPECT_EQ(std::string(buf, 4), "1234");  // cut to the buffer
}

TEST(LfsVolume, AppendingAndRewritingAFile)
{
    MemoryVolume v(512, 64);
    ASSERT_EQ(v.format_and_mount(), 0);
    ASSERT_EQ(v.write_file("/f", pattern(2000, 3)), 0);
    remounted(v);
    lfs_file_t f;
    ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_WRONLY | LFS_O_APPEND), 0);
    ASSERT_EQ(lfs_file_write(&v.lfs, &f, "tail", 4), 4);
    ASSERT_EQ(lfs_file_close(&v.lfs, &f), 0);
    EXPECT_EQ(remounted(v)["/f"].data, pattern(2000, 3) + "tail");
    ASSERT_EQ(v.write_file("/f", "short"), 0);
    // Rewriting with truncation leaves none of the earlier 2004 bytes.
    EXPECT_EQ(remounted(v)["/f"].data, "short");
}

TEST(LfsVolume, NestingIsBounded)
{
    // Small 128-byte blocks keep each directory's pair small, and 8192 blocks leave room for the
    // whole chain.
    MemoryVolume v(128, 8192);
    ASSERT_EQ(v.format_and_mount(), 0);
    std::string path;
    for (uint32_t depth = 1; depth <= LFS_MAX_DEPTH; ++depth) {
        path += "/d";
        ASSERT_EQ(lfs_mkdir(&v.lfs, path.c_str()), 0) << depth;
    }
    // One level past LFS_MAX_DEPTH is refused, while a file at the deepest level is still allowed.
    EXPECT_EQ(lfs_mkdir(&v.lfs, (path + "/d").c_str()), LFS_ERR_NAMETOOLONG);
    ASSERT_EQ(v.write_file(path + "/f", "deep"), 0);
    ASSERT_EQ(v.unmount(), 0);
    ASSERT_EQ(v.mount(), 0);
    EXPECT_EQ(v.read_file(path + "/f"), "deep");
}

}  // namespace
