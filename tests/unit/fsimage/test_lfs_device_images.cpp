// Images as devices leave them, assembled by hand: multi-commit logs, created and
// deleted ids, moves, split directories, an expanded superblock, CTZ lists, FCRC
// tags, torn commits and stale blocks. The volume must read what a device would.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lfs_fixture.h"
#include "memory_volume.h"

namespace {

using namespace lfs_fixture;

// Fixed timestamp word for the attribute tags below. ExampleImage writes it as one little-endian
// word or padded with a zero word to eight bytes, and the tests compare those exact bytes back.
const uint32_t kTime = 1704067200;  // 2024-01-01 00:00:00 UTC

// Byte i of the result is i & 0xFF, so every offset can be checked. For example, file byte 4096 of
// a 5000-byte file is 0 and byte 4099 is 3.
std::string counting(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i & 0xFF);
    return out;
}

// Starts a metadata block with the name tag and the superblock struct every mountable image needs.
// Tests that build a mismatching image pass a different block size, count or version here.
Block root_block(uint32_t bs, uint32_t count, uint32_t revision = 1, uint32_t version = 0x00020000)
{
    // The revision decides which block of a pair the volume reads. Callers raise it to make a
    // block the newer half.
    Block b(bs, revision);
    b.tag(kNameSuperblock, 0, text("littlefs")).tag(0x201, 0, superblock(bs, count, version));
    return b;
}

// The worked example of the format's description: /d/data.bin (5000 bytes, a CTZ list
// in blocks 4 and 5) and /d/hello.txt (inline), disk version 2.1 with FCRC tags.
struct ExampleImage {
    // 4096-byte blocks and 256 of them. The superblock written by root is made to match, so the
    // size and count checks at mount pass.
    Image image{4096, 256};
    Block root = root_block(4096, 256, 1, 0x00020001);
    // Revision 1. Only one half of /d's pair {2, 3} is ever written, so no other block competes
    // with it.
    Block dir{4096, 1};

    // Builds the blocks but writes them into the image only in bytes(). Tests may append commits
    // to root or dir first, and those commits still land in the image.
    ExampleImage()
    {
        const Bytes t4 = le32s({kTime});
        const Bytes t8 = le32s({kTime, 0});
        // Id 0 is the superblock entry, and these attributes belong to the root directory itself.
        // The test expects the first one back as the root's 8-byte 't' attribute.
        root.tag(0x374, 0, t8).tag(0x363, 0, t8);
        root.tag(kNameDir, 1, text("d")).tag(kDirStruct, 1, le32s({2, 3})).tag(0x374, 1, t4).tag(0x363, 1, t4);
        // The soft tail chains the root's metadata list on to /d's pair {2, 3}. Passing true adds
        // the FCRC tag that the worked example's hex checks expect.
        root.tag(kSoftTail, kNoId, le32s({2, 3})).commit(true);
        // A CTZ struct holds the head block and the file size. Head 5 is the last block of the
        // list that put_ctz writes into blocks 4 and 5.
        dir.tag(kNameReg, 0, text("data.bin")).tag(kCtzStruct, 0, le32s({5, 5000}));
        dir.tag(0x374, 0, t4).tag(0x363, 0, t4);
        dir.tag(kNameReg, 1, text("hello.txt")).tag(kInlineStruct, 1, text("hello world\n"));
        dir.tag(0x374, 1, t4).tag(0x363, 1, t4).commit(true);
        // 5000 bytes at 4096 per block need two blocks. Block 4 holds file bytes 0 to 4095; block
        // 5 starts with a pointer back to block 4, then holds the remaining 904 bytes.
        image.put_ctz({4, 5}, text(counting(5000)));
    }

    // Puts the root into block 0 and the directory into block 2 every time it is called. Blocks 1
    // and 3 stay erased, so each pair has only one valid half.
    Bytes bytes()
    {
        // Runs after any later commits the test appended, so those commits are part of the image
        // it returns.
        image.put(0, root);
        image.put(2, dir);
        return image.bytes();
    }
};

TEST(LfsDeviceImages, FixtureBuilderReproducesTheWorkedExample)
{
    ExampleImage ex;
    // FCRC and checksum tags as the format's description gives them.
    EXPECT_EQ(hex(ex.root.bytes(), 0x71, 20), "3ff000004000000045789ef00ff00037086e8317");
    EXPECT_EQ(hex(ex.dir.bytes(), 0x59, 20), "69cff80c4000000045789ef00ff0001f59f82973");
    // The end offsets are where the next commit would start. ReadsCommitsADeviceAppended relies on
    // dir ending at 0x80 when it appends.
    EXPECT_EQ(ex.root.end(), 0xC0u);
    EXPECT_EQ(ex.dir.end(), 0x80u);
    // The list's second block: its pointer to block 4, then file byte 4096 on.
    Bytes image = ex.bytes();
    // Block 5 starts at 5 * 4096. The expected bytes begin with the pointer word to block 4,
    // followed by counting(5000) from offset 4096, whose bytes are 0, 1, 2, 3.
    EXPECT_EQ(hex(image, 5 * 4096, 8), "0400000000010203");
}

TEST(LfsDeviceImages, ReadsTheWorkedExampleWithFcrcTags)
{
    ExampleImage ex;
    MemoryVolume v(ex.bytes(), 4096);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    Tree tree = v.tree();
    // Four entries: the root (keyed by the empty path), /d, and its two files.
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_TRUE(tree["/d"].is_dir);
    EXPECT_EQ(tree["/d/data.bin"].data, counting(5000));
    EXPECT_EQ(tree["/d/hello.txt"].data, "hello world\n");
    const std::string t4(reinterpret_cast<const char*>(le32s({kTime}).data()), 4);
    EXPECT_EQ(tree["/d/hello.txt"].attrs['t'], t4);
    EXPECT_EQ(tree["/d"].attrs['c'], t4);
    // The root's attribute came from the padded 8-byte value, not the 4-byte one used for /d and
    // its files.
    EXPECT_EQ(tree[""].attrs['t'].size(), 8u);
}

TEST(LfsDeviceImages, ReadsCommitsADeviceAppended)
{
    ExampleImage ex;
    // A device creating /d/new.txt: an empty entry first, its contents in a second commit.
    ex.dir.tag(kCreate, 2, {}).tag(kNameReg, 2, text("new.txt")).tag(kInlineStruct, 2, {}).commit(true);
    // The first tag of this third commit starts at the old end 0x80. These are its stored bytes.
    EXPECT_EQ(hex(ex.dir.bytes(), 0x80, 4), "101ff417");
    // Only the inline struct changes in this commit. Reading /d/new.txt must take the latest
    // struct for id 2, not the empty one before it.
    ex.dir.tag(kInlineStruct, 2, text("nineteen bytes long")).commit(true);
    // The two appended commits take the log from 0x80 to 0x100.
    EXPECT_EQ(ex.dir.end(), 0x100u);
    MemoryVolume v(ex.bytes(), 4096);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    // Names come back in id order within the pair, not sorted.
    EXPECT_EQ(v.names("/d"), (std::vector<std::string>{"data.bin", "hello.txt", "new.txt"}));
    EXPECT_EQ(v.read_file("/d/new.txt"), "nineteen bytes long");
}

// One root pair whose current block holds four commits; its other block an older log.
Bytes multi_commit_image()
{
    // Uses 512-byte blocks, 16 of them.
    Image image(512, 16);
    // Revision 5 is newer than the stale block's 4, so this block is the one read.
    Block current = root_block(512, 16, 5);
    // a is id 1 and c is id 2, both in the first commit together with the superblock.
    current.tag(kNameReg, 1, text("a")).tag(kInlineStruct, 1, text("one"));
    current.tag(kNameReg, 2, text("c")).tag(kInlineStruct, 2, text("three")).commit();
    // Creating id 2 shifts c to id 3, which places b between a and c.
    current.tag(kCreate, 2, {}).tag(kNameReg, 2, text("b")).tag(kInlineStruct, 2, text("two"));
    current.tag(0x374, 2, text("tttt")).commit();
    // Deleting id 1 removes a and shifts b to id 1 and c to id 2, so this struct replaces c's
    // contents. The removal drops the attribute b got in the previous commit, which was at id 2
    // then and is id 1 now.
    current.tag(kDelete, 1, {}).tag(kInlineStruct, 2, text("THREE")).removal(0x374, 1);
    // Becomes b's only attribute; the test expects it under key 'x'.
    current.tag(0x378, 1, text("keep")).commit();
    // A commit without a valid checksum. Its struct for id 1 (b) must be ignored, and everything
    // before it still counts.
    current.tag(kInlineStruct, 1, text("torn")).torn_commit();
    // An older log holding a file "stale", which must not show up because revision 5 beats 4.
    Block stale = root_block(512, 16, 4);
    stale.tag(kNameReg, 1, text("stale")).tag(kInlineStruct, 1, text("old")).commit();
    image.put(0, current);
    image.put(1, stale);
    return image.bytes();
}

TEST(LfsDeviceImages, LatestTagWinsAcrossCommitsOfCreatesAndDeletes)
{
    MemoryVolume v(multi_commit_image(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    Tree tree = v.tree();
    // Only the root, /b and /c remain: a was deleted, and the stale block is not read.
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree["/b"].data, "two");  // the torn commit is not applied
    EXPECT_EQ(tree["/b"].attrs, (std::map<uint8_t, std::string>{{'x', "keep"}}));
    EXPECT_EQ(tree["/c"].data, "THREE");
}

TEST(LfsDeviceImages, PicksTheNewerValidBlockOfAPair)
{
    // Each case writes a root into both halves of pair {0, 1} with the given revisions. The
    // expected name tells which half was read.
    const struct {
        const char* what;
        uint32_t rev0, rev1;
        bool torn1;
        const char* expect;
    } cases[] = {
        {"newer second block", 7, 8, false, "second"},
        {"newer first block", 9, 8, false, "first"},
        {"revision wraps to zero", 0xFFFFFFFF, 0, false, "second"},
        {"newer block torn", 7, 8, true, "first"},
    };
    for (const auto& c : cases) {
        // A fresh image per case, so no block is left over from the previous case.
        Image image(512, 8);
        Block b0 = root_block(512, 8, c.rev0);
        // The entry is empty (an inline struct with no data) because only the name matters here.
        b0.tag(kNameReg, 1, text("first")).tag(kInlineStruct, 1, {}).commit();
        Block b1 = root_block(512, 8, c.rev1);
        b1.tag(kNameReg, 1, text("second")).tag(kInlineStruct, 1, {});
        if (c.torn1) {
            b1.torn_commit();
        } else {
            b1.commit();
        }
        image.put(0, b0);
        image.put(1, b1);
        MemoryVolume v(image.bytes(), 512);
        ASSERT_EQ(v.mount(), 0) << c.what;
        EXPECT_EQ(v.names(""), std::vector<std::string>{c.expect}) << c.what;
    }
}

// /s and /t, with /s/x moved to /t/x; `completed` adds the source's delete and the
// cancelling delta of the global state.
Bytes moved_entry_image(bool completed)
{
    Image image(512, 16);
    Block root = root_block(512, 16);
    root.tag(kNameDir, 1, text("s")).tag(kDirStruct, 1, le32s({2, 3}));
    root.tag(kNameDir, 2, text("t")).tag(kDirStruct, 2, le32s({4, 5}));
    root.tag(kSoftTail, kNoId, le32s({2, 3})).commit();
    // A global-state delta naming entry 0 of pair {2, 3}. The same delta appears in both pairs
    // when a move is finished, and the two cancel.
    const Bytes delta = le32s({0x4FF00000 | (0 << 10), 2, 3});  // delete id 0 of {2, 3}
    Block s(512, 1);
    s.tag(kNameReg, 0, text("x")).tag(kInlineStruct, 0, text("moved"));
    s.tag(kNameReg, 1, text("y")).tag(kInlineStruct, 1, text("stays"));
    // s's soft tail continues the metadata list to t's pair {4, 5}.
    s.tag(kSoftTail, kNoId, le32s({4, 5})).commit();
    // Completing the move deletes x from s and adds the second, cancelling delta. Without this
    // commit the state left by t still marks s's id 0 as moved, and that entry must be hidden.
    if (completed) s.tag(kDelete, 0, {}).tag(kMoveState, kNoId, delta).commit();
    Block t(512, 1);
    // The destination's copy and the first delta land in one commit, which is how the entry can
    // exist in both pairs at once.
    t.tag(kNameReg, 0, text("x")).tag(kInlineStruct, 0, text("moved")).tag(kMoveState, kNoId, delta).commit();
    image.put(0, root);
    image.put(2, s);
    image.put(4, t);
    return image.bytes();
}

TEST(LfsDeviceImages, MovedEntryShowsOnlyAtItsDestination)
{
    // Both the half-done and the finished move must list x once, under /t only.
    for (bool completed : {false, true}) {
        MemoryVolume v(moved_entry_image(completed), 512);
        ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
        EXPECT_EQ(v.names("/s"), std::vector<std::string>{"y"}) << completed;
        EXPECT_EQ(v.names("/t"), std::vector<std::string>{"x"}) << completed;
        EXPECT_EQ(v.read_file("/s/y"), "stays");
        EXPECT_EQ(v.read_file("/t/x"), "moved");
    }
}

TEST(LfsDeviceImages, DirectorySplitAcrossPairsByHardTails)
{
    Image image(512, 16);
    Block root = root_block(512, 16);
    // The pair is given as {3, 2}. The directory's block is then put at 3, while block 2 stays
    // erased.
    root.tag(kNameDir, 1, text("d")).tag(kDirStruct, 1, le32s({3, 2})).tag(kSoftTail, kNoId, le32s({3, 2})).commit();
    Block first(512, 1);
    first.tag(kNameReg, 0, text("kk")).tag(kInlineStruct, 0, text("1"));
    first.tag(kNameReg, 1, text("k")).tag(kInlineStruct, 1, text("2"));
    // A hard tail means that pair {6, 7} holds more entries of the same directory /d, not another
    // directory in the metadata list.
    first.tag(kHardTail, kNoId, le32s({6, 7})).commit();
    Block second(512, 1);
    second.tag(kNameReg, 0, text("m")).tag(kInlineStruct, 0, text("3"));
    // z is a directory nested in the continued part, with its own pair {8, 9}.
    second.tag(kNameDir, 1, text("z")).tag(kDirStruct, 1, le32s({8, 9})).commit();
    Block z(512, 1);
    z.tag(kNameReg, 0, text("deep")).tag(kInlineStruct, 0, text("4")).commit();
    image.put(0, root);
    image.put(3, first);  // the pair's current block may be either one
    image.put(6, second);
    image.put(8, z);
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    // The entries of both pairs are listed in pair order, then id order: kk before k shows they
    // are not sorted.
    EXPECT_EQ(v.names("/d"), (std::vector<std::string>{"kk", "k", "m", "z"}));
    EXPECT_EQ(v.read_file("/d/m"), "3");
    EXPECT_EQ(v.read_file("/d/z/deep"), "4");
}

TEST(LfsDeviceImages, ExpandedSuperblockMovesTheRoot)
{
    Image image(512, 16);
    Block stale = root_block(512, 16);
    // Revision 1 at block 0. Its hard tail sends the root directory's contents on to pair {4, 5}.
    stale.tag(0x374, 0, text("oldtime!")).tag(kHardTail, kNoId, le32s({4, 5})).commit();
    // Revision 18 at block 5 holds the root's entries and a newer copy of the attribute. Block 4
    // stays erased, so 5 is the only valid half of that pair.
    Block root = root_block(512, 16, 18);
    root.tag(0x374, 0, text("newtime!")).tag(kNameReg, 1, text("f")).tag(kInlineStruct, 1, text("data")).commit();
    image.put(0, stale);
    image.put(5, root);
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    Tree tree = v.tree();
    // The attribute comes from the block the root moved to, not from the superblock's own pair.
    EXPECT_EQ(tree[""].attrs['t'], "newtime!");
    EXPECT_EQ(v.names(""), std::vector<std::string>{"f"});
    EXPECT_EQ(v.read_file("/f"), "data");
}

TEST(LfsDeviceImages, CtzListInScatteredBlocks)
{
    const std::string contents = counting(3000);  // six blocks of 512
    Image image(512, 16);
    // The blocks are in file order and not ascending. put_ctz returns the last of them, which
    // becomes the head recorded in the entry.
    const uint32_t head = image.put_ctz({9, 3, 7, 12, 4, 10}, text(contents));
    Block root = root_block(512, 16);
    root.tag(kNameReg, 1, text("big")).tag(kCtzStruct, 1, le32s({head, 3000}));
    // "lost" claims a list starting at block 14. Its first word is a pointer to block 999, which
    // is past the 16-block device.
    root.tag(kNameReg, 2, text("lost")).tag(kCtzStruct, 2, le32s({14, 3000})).commit();
    image.put(0, root);
    image.put_raw(14, 0, le32s({999}));  // a pointer off the device
    MemoryVolume v(image.bytes(), 512);
    // The bad list does not stop the mount; it only makes that one file fail to open.
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    EXPECT_EQ(v.read_file("/big"), contents);
    lfs_file_t f;
    EXPECT_EQ(lfs_file_open(&v.lfs, &f, "/lost", LFS_O_RDONLY), LFS_ERR_CORRUPT);
}

// What a read loads goes again when the last reader closes; what a writer changed stays.
TEST(LfsDeviceImages, ContentsReadFromTheImageAreLetGo)
{
    const std::string contents = counting(3000);
    Image image(512, 16);
    const uint32_t head = image.put_ctz({4, 5, 6, 7, 8, 9}, text(contents));
    image.put(0, root_block(512, 16).tag(kNameReg, 1, text("big")).tag(kCtzStruct, 1, le32s({head, 3000})).commit());
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    // The root's only child is /big.
    const LfsNode& big = *v.lfs.root->children.at(0);
    lfs_file_t a, b;
    ASSERT_EQ(lfs_file_open(&v.lfs, &a, "/big", LFS_O_RDONLY), 0);
    ASSERT_EQ(lfs_file_open(&v.lfs, &b, "/big", LFS_O_RDONLY), 0);
    // Closing one of two readers must not release the contents the other still reads.
    ASSERT_EQ(lfs_file_close(&v.lfs, &a), 0);
    std::string got(3000, '\0');
    ASSERT_EQ(lfs_file_read(&v.lfs, &b, &got[0], 3000), 3000);  // the other reader still has them
    EXPECT_EQ(got, contents);
    ASSERT_EQ(lfs_file_close(&v.lfs, &b), 0);
    // Once the last reader closes, the node is unloaded and its buffer is freed down to zero
    // capacity, not just cleared.
    EXPECT_FALSE(big.loaded);
    EXPECT_EQ(big.data.capacity(), 0u);

    EXPECT_EQ(v.read_file("/big"), contents);  // read again from the image
    // A plain read_file opens and closes the file, so afterwards the buffer is released again.
    EXPECT_EQ(big.data.capacity(), 0u);
    ASSERT_EQ(lfs_file_open(&v.lfs, &a, "/big", LFS_O_WRONLY | LFS_O_APPEND), 0);
    ASSERT_EQ(lfs_file_write(&v.lfs, &a, "tail", 4), 4);
    ASSERT_EQ(lfs_file_close(&v.lfs, &a), 0);
    EXPECT_EQ(v.read_file("/big"), contents + "tail");
    // After a write the data only exists in memory, so the node stays loaded instead of falling
    // back to the image.
    EXPECT_TRUE(big.loaded);
    ASSERT_EQ(v.unmount(), 0);
    ASSERT_EQ(v.mount(), 0);
    // The appended bytes survive unmount and mount, so they were written into the image.
    EXPECT_EQ(v.read_file("/big"), contents + "tail");
}

TEST(LfsDeviceImages, ReadsImagesErasedToZero)
{
    // The third argument is the erase value. Both the image and the block are filled with zeros
    // instead of the default.
    Image image(512, 8, 0x00);
    // Built by hand instead of with root_block so the erase value can be passed. Its size and
    // count match the 512 by 8 image.
    Block root(512, 1, 0x00);
    root.tag(kNameSuperblock, 0, text("littlefs")).tag(0x201, 0, superblock(512, 8));
    root.tag(kNameReg, 1, text("f")).tag(kInlineStruct, 1, text("zero-erased")).commit();
    image.put(0, root);
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    EXPECT_EQ(v.read_file("/f"), "zero-erased");
}

TEST(LfsDeviceImages, DamagedEntriesAreListedWithWhyButNotOpened)
{
    Image image(512, 16);
    Block root = root_block(512, 16);
    // Pair {6, 7} was never written, so it has no valid metadata.
    root.tag(kNameDir, 1, text("blank")).tag(kDirStruct, 1, le32s({6, 7}));
    // {1, 0} is the root's own pair in reverse order.
    root.tag(kNameDir, 2, text("loop")).tag(kDirStruct, 2, le32s({1, 0}));
    // A directory name tag paired with an inline struct, so the entry has no pair.
    root.tag(kNameDir, 3, text("nopair")).tag(kInlineStruct, 3, {});
    root.tag(kNameDir, 4, text("off")).tag(kDirStruct, 4, le32s({600, 601}));
    // Head 600 lies outside the 16-block image.
    root.tag(kNameReg, 5, text("offlist")).tag(kCtzStruct, 5, le32s({600, 1000}));
    root.tag(kNameReg, 6, text("ok")).tag(kInlineStruct, 6, text("fine"));
    // The size 0xFFFFFFFF is above the largest file the reason names, 2147483647 bytes.
    root.tag(kNameReg, 7, text("toolarge")).tag(kCtzStruct, 7, le32s({4, 0xFFFFFFFF}));
    // A name with no struct tag at all.
    root.tag(kNameReg, 8, text("unset")).commit();
    image.put(0, root);
    MemoryVolume v(image.bytes(), 512);
    // Each of these damages only its own entry, so the mount still succeeds.
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    const std::map<std::string, std::string> expect = {
        {"blank", "no valid metadata in blocks {6, 7}"},
        {"loop", "its metadata blocks {1, 0} belong to another directory"},
        {"nopair", "its entry names no metadata pair"},
        {"off", "no valid metadata in blocks {600, 601}"},
        {"offlist", "its data list leads outside the image"},
        {"ok", ""},
        {"toolarge", "its size 4294967295 exceeds the largest file of 2147483647 bytes"},
        {"unset", "its entry describes no contents"},
    };
    std::map<std::string, std::string> listed;
    lfs_dir_t d;
    lfs_info_t info;
    ASSERT_EQ(lfs_dir_open(&v.lfs, &d, "/"), 0);
    while (lfs_dir_read(&v.lfs, &d, &info) > 0) {
        // The dot entries are skipped so that only the image's entries are compared with expect.
        if (info.name != "." && info.name != "..") listed[info.name] = info.damage;
    }
    lfs_dir_close(&v.lfs, &d);
    EXPECT_EQ(listed, expect);
    for (const char* dir : {"/blank", "/loop", "/nopair", "/off"}) {
        EXPECT_EQ(lfs_dir_open(&v.lfs, &d, dir), LFS_ERR_CORRUPT) << dir;
    }
    for (const char* file : {"/offlist", "/toolarge", "/unset"}) {
        lfs_file_t f;
        EXPECT_EQ(lfs_file_open(&v.lfs, &f, file, LFS_O_RDONLY), LFS_ERR_CORRUPT) << file;
    }
    EXPECT_EQ(v.read_file("/ok"), "fine");
    // A tree with unreadable parts is not rewritten.
    EXPECT_EQ(v.write_file("/new", "x"), 0);
    EXPECT_EQ(v.unmount(), LFS_ERR_CORRUPT);
}

// A CTZ struct's two words: the head block and the file size.
struct CtzFile {
    uint32_t head;
    uint32_t size;
};

// A 512-byte, 16-block image whose root holds CTZ files f0, f1 ... and, with `dir`, an
// empty directory at {2, 3}; `pointers` are the first words (pointer 0) of blocks.
Bytes ctz_files(const std::vector<CtzFile>& files, const std::vector<std::pair<uint32_t, uint32_t>>& pointers,
                bool dir = false)
{
    Image image(512, 16);
    Block root = root_block(512, 16);
    // Id 0 is the superblock, so entries start at 1.
    uint32_t id = 1;
    if (dir) {
        // The literal 1 in the struct tag matches id, because id is 1 before the increment here.
        root.tag(kNameDir, id++, text("d")).tag(kDirStruct, 1, le32s({2, 3}));
        // An empty but valid commit at block 2, so d's pair reads as an empty directory.
        image.put(2, Block(512, 1).commit());
    }
    // Files get the ids after the directory, so f0 is id 1 without the directory and id 2 with it.
    for (size_t i = 0; i < files.size(); ++i, ++id) {
        root.tag(kNameReg, id, text("f" + std::to_string(i))).tag(kCtzStruct, id, le32s({files[i].head, files[i].size}));
    }
    image.put(0, root.commit());
    // Written after the root, so a pointer aimed at block 0 or 2 overwrites only the block's first
    // word, leaving the rest of that metadata block.
    for (const auto& p : pointers) image.put_raw(p.first, 0, le32s({p.second}));
    return image.bytes();
}

TEST(LfsDeviceImages, RefusesImagesThatDoNotMount)
{
    const struct {
        const char* what;
        Bytes image;
        int rc;
        const char* reason;
    } cases[] = {
        {"blank", Image(512, 8).bytes(), LFS_ERR_CORRUPT, "no valid metadata in blocks {0, 1}"},
        {"no superblock",
         [] {
             Image i(512, 8);
             i.put(0, Block(512, 1).tag(kNameReg, 0, text("f")).tag(kInlineStruct, 0, {}).commit());
             return i.bytes();
         }(),
         LFS_ERR_CORRUPT, "no littlefs superblock found"},
        {"tail loop",
         [] {
             Image i(512, 8);
             // The root's soft tail leads to {2, 3}, and block 2's soft tail leads back to {1, 0},
             // which is the root's pair again.
             i.put(0, root_block(512, 8).tag(kSoftTail, kNoId, le32s({2, 3})).commit());
             i.put(2, Block(512, 1).tag(kSoftTail, kNoId, le32s({1, 0})).commit());
             return i.bytes();
         }(),
         LFS_ERR_CORRUPT, "the metadata list loops back to {1, 0}"},
        {"other block size",
         [] {
             Image i(512, 8);
             // The superblock claims 4096-byte blocks and a count of 1, while the volume is opened
             // with 512.
             i.put(0, root_block(4096, 1).commit());
             return i.bytes();
         }(),
         LFS_ERR_INVAL, "the image has blocks of 4096 bytes, not 512"},
        {"other block count",
         [] {
             Image i(512, 8);
             // The superblock claims 16 blocks, but the image has only 8.
             i.put(0, root_block(512, 16).commit());
             return i.bytes();
         }(),
         LFS_ERR_INVAL, "the image has 16 blocks, not 8"},
        {"version 3",
         [] {
             Image i(512, 8);
             // Passing version 0x00030000 selects major version 3, which the reason reports as
             // unsupported.
             i.put(0, root_block(512, 8, 1, 0x00030000).commit());
             return i.bytes();
         }(),
         LFS_ERR_INVAL, "unsupported disk version 3.0"},
        // A path names one entry: which of two would it open?
        {"a name twice in the root",
         [] {
             Image i(512, 8);
             Block root = root_block(512, 8);
             root.tag(kNameReg, 1, text("a")).tag(kInlineStruct, 1, text("first"));
             root.tag(kNameReg, 2, text("b")).tag(kInlineStruct, 2, text("between"));
             root.tag(kNameReg, 3, text("a")).tag(kInlineStruct, 3, text("second"));
             i.put(0, root.commit());
             return i.bytes();
         }(),
         LFS_ERR_CORRUPT, "directory '/' holds two entries named 'a'"},
        {"a file and a directory of one name",
         [] {
             Image i(512, 8);
             Block root = root_block(512, 8);
             root.tag(kNameDir, 1, text("x")).tag(kDirStruct, 1, le32s({2, 3}));
             // Same name, different type: this is still a clash, not two distinct entries.
             root.tag(kNameReg, 2, text("x")).tag(kInlineStruct, 2, {});
             i.put(0, root.commit());
             i.put(2, Block(512, 1).commit());
             return i.bytes();
         }(),
         LFS_ERR_CORRUPT, "directory '/' holds two entries named 'x'"},
        {"a name twice across the pairs of a split directory",
         [] {
             Image i(512, 8);
             Block root = root_block(512, 8);
             i.put(0, root.tag(kNameDir, 1, text("d")).tag(kDirStruct, 1, le32s({2, 3})).commit());
             Block first(512, 1);
             first.tag(kNameDir, 0, text("e")).tag(kDirStruct, 0, le32s({6, 7}));
             // The first pair of /d continues into {4, 5} through a hard tail.
             i.put(2, first.tag(kHardTail, kNoId, le32s({4, 5})).commit());
             // The continued pair names e again, pointing at the same pair {6, 7}. The clash is
             // caught across the two pairs of one directory.
             i.put(4, Block(512, 1).tag(kNameDir, 0, text("e")).tag(kDirStruct, 0, le32s({6, 7})).commit());
             i.put(6, Block(512, 1).tag(kNameReg, 0, text("f")).tag(kInlineStruct, 0, text("listed twice")).commit());
             return i.bytes();
         }(),
         LFS_ERR_CORRUPT, "directory '/d' holds two entries named 'e'"},
    };
    for (const auto& c : cases) {
        // Each case is opened with 512-byte blocks. For the block-size and block-count cases, that
        // is the value the superblock disagrees with.
        MemoryVolume v(c.image, 512);
        EXPECT_EQ(v.mount(), c.rc) << c.what;
        // The reason must be set even on failure, and it is compared exactly.
        EXPECT_EQ(v.lfs.reason, c.reason) << c.what;
    }
}

// Every block belongs to one pair or one file. A file whose list leaves the image,
// loops, or leads into a block a pair is read from is damaged, and so are two files
// whose lists meet: which one's data would it be? The rest of the image is read.
TEST(LfsDeviceImages, UnsoundDataListsDamageTheirFilesAlone)
{
    const std::string outside = "its data list leads outside the image";
    const std::string into_root = "its data list runs into block 0 of a metadata pair";
    const std::string into_dir = "its data list runs into block 2 of a metadata pair";
    const struct {
        const char* what;
        Bytes image;
        std::map<std::string, std::string> damage;  // the files not named here are read
    } cases[] = {
        {"two files share a block", ctz_files({{5, 1000}, {6, 1000}, {8, 1000}}, {{5, 4}, {6, 4}, {8, 7}}),
         {{"f0", "its data list shares block 4 with '/f1'"}, {"f1", "its data list shares block 4 with '/f0'"}}},
        {"a list leads to itself", ctz_files({{4, 3000}, {6, 1000}}, {{4, 4}, {6, 5}}),
         {{"f0", "its data list passes block 4 twice"}}},
        {"a list loops further on", ctz_files({{6, 3000}}, {{6, 5}, {5, 4}, {4, 5}}),
         {{"f0", "its data list passes block 5 twice"}}},
        {"a list leads into the root", ctz_files({{4, 1000}, {6, 1000}}, {{4, 0}, {6, 5}}), {{"f0", into_root}}},
        {"a list leads into a directory", ctz_files({{4, 1000}}, {{4, 2}}, true), {{"f0", into_dir}}},
        {"a head in a directory's pair", ctz_files({{2, 1000}}, {}, true), {{"f0", into_dir}}},
        {"a list leads off the device", ctz_files({{4, 1000}, {6, 1000}}, {{4, 600}, {6, 5}}), {{"f0", outside}}},
        {"a head off the device", ctz_files({{600, 1000}}, {}), {{"f0", outside}}},
        // The older half of a pair may hold one file's block, never two.
        {"two files meet in the older half of a pair", ctz_files({{5, 1000}, {6, 1000}}, {{5, 1}, {6, 1}}),
         {{"f0", "its data list shares block 1 with '/f1'"}, {"f1", "its data list shares block 1 with '/f0'"}}},
        // Eight files of two blocks cannot fit beside the root in 16 blocks.
        {"sizes past the device", ctz_files(std::vector<CtzFile>(8, {4, 1000}), {{4, 4}}),
         {{"f0", "its data list passes block 4 twice"}, {"f1", "its data list passes block 4 twice"},
          {"f2", "its data list passes block 4 twice"}, {"f3", "its data list passes block 4 twice"},
          {"f4", "its data list passes block 4 twice"}, {"f5", "its data list passes block 4 twice"},
          {"f6", "its data list passes block 4 twice"}, {"f7", "its data list passes block 4 twice"}}},
        // The blocks a damaged list passes are no one's: a file in them is read.
        {"a file in the blocks of a damaged one", ctz_files({{6, 2000}, {5, 1000}}, {{6, 5}, {5, 4}, {4, 2}}, true),
         {{"f0", into_dir}}},
    };
    for (const auto& c : cases) {
        MemoryVolume v(c.image, 512);
        ASSERT_EQ(v.mount(), 0) << c.what << ": " << v.lfs.reason;
        // None of these cases touches the older half of a pair alone, so no warning is expected.
        EXPECT_TRUE(v.lfs.warnings.empty()) << c.what;
        std::map<std::string, std::string> damage;
        lfs_dir_t d;
        lfs_info_t info;
        ASSERT_EQ(lfs_dir_open(&v.lfs, &d, "/"), 0) << c.what;
        // The entries are collected first and the directory is closed before any file is opened or
        // read.
        std::vector<lfs_info_t> entries;
        while (lfs_dir_read(&v.lfs, &d, &info) > 0) entries.push_back(info);
        lfs_dir_close(&v.lfs, &d);
        for (const lfs_info_t& entry : entries) {
            if (entry.name == "." || entry.name == ".." || entry.type == LFS_TYPE_DIR) continue;
            const std::string path = "/" + entry.name;
            lfs_file_t f;
            if (entry.damage.empty()) {
                // An undamaged file must read exactly the size its entry reports.
                EXPECT_EQ(v.read_file(path).size(), entry.size) << c.what << " " << path;
            } else {
                damage[entry.name] = entry.damage;
                EXPECT_EQ(lfs_file_open(&v.lfs, &f, path.c_str(), LFS_O_RDONLY), LFS_ERR_CORRUPT) << c.what;
            }
        }
        EXPECT_EQ(damage, c.damage) << c.what;
    }
}

// A device that cut a move short hides more than the moved entry from the real littlefs:
// here /s/y, whose blocks it then gave to the new directory /n and the new file /t/z.
// The pair is trusted, /s/y alone is damaged, and /t/z is read whole.
TEST(LfsDeviceImages, AFileWhoseBlocksANewPairTookIsDamagedAlone)
{
    // y takes three blocks; z fits in one.
    const std::string y = counting(1500), z(400, 'z');
    // 32 blocks leave room for /n's pair at {9, 12}.
    Image image(512, 32);
    Block root = root_block(512, 32);
    root.tag(kNameDir, 1, text("n")).tag(kDirStruct, 1, le32s({9, 12}));
    root.tag(kNameDir, 2, text("s")).tag(kDirStruct, 2, le32s({2, 3}));
    root.tag(kNameDir, 3, text("t")).tag(kDirStruct, 3, le32s({4, 5}));
    image.put(0, root.tag(kSoftTail, kNoId, le32s({2, 3})).commit());
    // The delta is left uncancelled: only t carries it, so the move from /s is still pending and
    // s's x stays hidden.
    const Bytes delta = le32s({0x4FF00000, 2, 3});  // delete id 0 of {2, 3}
    // Written before blocks 9 and 8 are overwritten below. The later writes replace y's data
    // there, which is what makes y unsound.
    const uint32_t head = image.put_ctz({8, 9, 10}, text(y));
    Block s(512, 1);
    s.tag(kNameReg, 0, text("x")).tag(kInlineStruct, 0, text("moved"));
    s.tag(kNameReg, 1, text("y")).tag(kCtzStruct, 1, le32s({head, 1500}));
    image.put(2, s.tag(kSoftTail, kNoId, le32s({4, 5})).commit());
    Block t(512, 1);
    t.tag(kNameReg, 0, text("x")).tag(kInlineStruct, 0, text("moved")).tag(kMoveState, kNoId, delta);
    // z reuses block 8 as its one-block list.
    t.tag(kNameReg, 1, text("z")).tag(kCtzStruct, 1, le32s({8, 400}));
    image.put(4, t.tag(kSoftTail, kNoId, le32s({9, 12})).commit());
    // /n's current block at 9 lands in the middle of y's list.
    image.put(9, Block(512, 1).tag(kNameReg, 0, text("new")).tag(kInlineStruct, 0, text("pair")).commit());
    // Overwrites block 8 with z, after y's data was written there.
    image.put_ctz({8}, text(z));
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    lfs_dir_t d;
    lfs_info_t info;
    std::map<std::string, std::string> listed;
    ASSERT_EQ(lfs_dir_open(&v.lfs, &d, "/s"), 0);
    while (lfs_dir_read(&v.lfs, &d, &info) > 0) listed[info.name] = info.damage;
    lfs_dir_close(&v.lfs, &d);
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {".", ""}, {"..", ""}, {"y", "its data list runs into block 9 of a metadata pair"}}));
    EXPECT_EQ(v.names("/t"), (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(v.read_file("/t/x"), "moved");
    EXPECT_EQ(v.read_file("/t/z"), z);
    EXPECT_EQ(v.read_file("/n/new"), "pair");
    // The reused blocks are reported as damage to y, not as warnings.
    EXPECT_TRUE(v.lfs.warnings.empty());
}

// A device nearly full may put a file's block in the half of a metadata pair that the
// pair is not read from: here the first block of /d/f is the older half of /d's pair
// {2, 3}, and its last the older half of the root's {0, 1}.
TEST(LfsDeviceImages, AFileBlockInTheOlderHalfOfAPairIsReadWithAWarning)
{
    const std::string contents = counting(1500);
    Image image(512, 8);
    Block root = root_block(512, 8);
    // The root commits only to block 0, so block 1 is the older half of {0, 1}. /d writes only
    // block 2, so block 3 is the older half of {2, 3}.
    root.tag(kNameDir, 1, text("d")).tag(kDirStruct, 1, le32s({2, 3})).tag(kSoftTail, kNoId, le32s({2, 3}));
    image.put(0, root.commit());
    // 1500 bytes fill three blocks. The first, 3, and the last, 1, are each the unread half of a
    // pair.
    const uint32_t head = image.put_ctz({3, 4, 1}, text(contents));
    image.put(2, Block(512, 1).tag(kNameReg, 0, text("f")).tag(kCtzStruct, 0, le32s({head, 1500})).commit());
    MemoryVolume v(image.bytes(), 512);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    // One warning per such block, in the file's block order. The file is not marked damaged.
    EXPECT_EQ(v.lfs.warnings, (std::vector<std::string>{"block 3 of '/d/f' is also the older half of a metadata pair",
                                                        "block 1 of '/d/f' is also the older half of a metadata pair"}));
    EXPECT_EQ(v.read_file("/d/f"), contents);
    // Written back, every block has one owner again.
    ASSERT_EQ(v.write_file("/g", "new"), 0);
    ASSERT_EQ(v.unmount(), 0);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    // After the remount, no block is shared with a pair.
    EXPECT_TRUE(v.lfs.warnings.empty());
    EXPECT_EQ(v.read_file("/d/f"), contents);
}

TEST(LfsDeviceImages, RewritingADeviceImageKeepsEverything)
{
    // The worked example, the multi-commit log and the unfinished move, each with the block size
    // it was built with.
    const Bytes images[] = {ExampleImage().bytes(), multi_commit_image(), moved_entry_image(false)};
    const uint32_t block_sizes[] = {4096, 512, 512};
    for (size_t i = 0; i < 3; ++i) {
        MemoryVolume v(images[i], block_sizes[i]);
        ASSERT_EQ(v.mount(), 0) << i;
        Tree before = v.tree();
        // A write forces unmount to rewrite the whole image, not just read it back.
        ASSERT_EQ(v.write_file("/added", "new"), 0) << i;
        ASSERT_EQ(v.unmount(), 0) << i;
        ASSERT_EQ(v.mount(), 0) << i;
        Tree after = v.tree();
        // TreeEntry holds is_dir, data and attrs. The expected tree is the old one plus the added
        // file, with nothing lost in the rewrite.
        before["/added"] = TreeEntry{false, "new", {}};
        EXPECT_EQ(after, before) << i;
    }
}

}  // namespace
