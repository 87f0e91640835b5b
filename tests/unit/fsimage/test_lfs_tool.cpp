// The image tool over images in memory: its parameters, its listing, unpacking that
// never writes outside the target directory, and the memory its steps take.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fsimage/lfs_image_state.h"
#include "fsimage/lfs_image_tool.h"
#include "lfs_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lfs_fixture;

// A fresh directory from mkdtemp, removed together with everything in it when the object is
// destroyed.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/lfs_tool_XXXXXX";
        // mkdtemp replaces the X's in name, and path_ takes a copy before name goes out of scope.
        path_ = mkdtemp(name);
    }
    ~ScratchDir() { fs::remove_all(path_); }
    std::string path(const std::string& rel = "") const { return rel.empty() ? path_ : path_ + "/" + rel; }

private:
    std::string path_;
};

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A block holding the superblock entry at id 0 for an image of count blocks of bs bytes.
Block root_block(uint32_t bs, uint32_t count)
{
    Block b(bs, 1);
    b.tag(kNameSuperblock, 0, text("littlefs")).tag(kInlineStruct, 0, superblock(bs, count));
    return b;
}

// A root holding two plain files and one entry named `hostile`: a file, or a directory
// holding a file, with the contents "escaped".
Bytes image_with_name(const std::string& hostile, bool as_dir)
{
    Image image(512, 8);
    Block root = root_block(512, 8);
    // The names "0first" and "zlast" keep the hostile entry, at id 2, between the two plain files
    // in both listing and unpacking order.
    root.tag(kNameReg, 1, text("0first")).tag(kInlineStruct, 1, text("a"));
    if (as_dir) {
        // As a directory the entry points at pair {2, 3}; only block 2 is filled, with file "x"
        // holding "escaped".
        root.tag(kNameDir, 2, text(hostile)).tag(kDirStruct, 2, le32s({2, 3}));
        image.put(2, Block(512, 1).tag(kNameReg, 0, text("x")).tag(kInlineStruct, 0, text("escaped")).commit());
    } else {
        root.tag(kNameReg, 2, text(hostile)).tag(kInlineStruct, 2, text("escaped"));
    }
    root.tag(kNameReg, 3, text("zlast")).tag(kInlineStruct, 3, text("z")).commit();
    image.put(0, root);
    return image.bytes();
}

TEST(LfsTool, ParametersAreCheckedBeforeAnyWork)
{
    const struct {
        const char* image;
        const char* block;
        const char* size;
        int rc;
    } cases[] = {
        {"img", "4096", "0x100000", 0},  {"img", "512", "1048576", 0},  {"img", "128", "256", 0},
        {"", "4096", "0x100000", -1},    {"img", "4096", "", -1},       {"img", "4096", "lots", -1},
        {"img", "4096", "0x100000000", -1}, {"img", "100", "0x100000", -1}, {"img", "64", "0x100000", -1},
        {"img", "0", "0x100000", -1},    {"img", "4k", "0x100000", -1}, {"img", "4096", "0x1FFF", -1},
        {"img", "99999999999", "0x100000", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setLfsImageParams(c.image, c.block, "", "", c.size, "", "", ""), c.rc)
            << c.image << " -b " << c.block << " -s " << c.size;
    }
    // An empty block size keeps the one set before.
    ASSERT_EQ(setLfsImageParams("img", "512", "", "", "0x400", "", "", ""), 0);
    EXPECT_EQ(setLfsImageParams("img", "", "", "", "0x400", "", "", ""), 0);
    EXPECT_EQ(lfs_image_state().block_size, 512);
    // The same 0x400 bytes are two blocks of 512 but less than one block of 4096, and at 4096 they
    // are refused.
    EXPECT_EQ(setLfsImageParams("img", "4096", "", "", "0x400", "", "", ""), -1);
}

TEST(LfsTool, ListsEveryEntryWithItsTime)
{
    Image image(512, 8);
    Block root = root_block(512, 8);
    // The value under 0x374 for id 0 is printed last, after "Creation time:", and the value for id
    // 1 after /d.
    root.tag(0x374, 0, le32s({1704067200, 0}));
    root.tag(kNameDir, 1, text("d")).tag(kDirStruct, 1, le32s({2, 3})).tag(0x374, 1, le32s({1704067201}));
    root.tag(kNameReg, 2, text("f")).tag(kInlineStruct, 2, text("12345")).commit();
    image.put(0, root);
    image.put(2, Block(512, 1).tag(kNameReg, 0, text("g")).tag(kInlineStruct, 0, {}).commit());
    testing::internal::CaptureStdout();
    // Directories show "<dir>", files show their size, and /d's contents follow /d before /f.
    EXPECT_TRUE(ListLfsImageBytes(image.bytes(), 512));
    // Flushes stdout so that everything printed reaches the captured text before it is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<dir>\t/d\t" + timeText(1704067201) + "0\t/d/g\n5\t/f\n" + "Creation time:\t" + timeText(1704067200));
}

TEST(LfsTool, TimeTextIsTheStandardForm)
{
    // Zero seconds rendered in the 25-character ctime form, newline included.
    const std::string text = timeText(0);
    ASSERT_EQ(text.size(), 25u);
    EXPECT_EQ(text.back(), '\n');
    // The year starts at character 20; in time zones behind UTC, zero seconds falls in December of
    // the previous year, hence the month test.
    EXPECT_EQ(text.substr(20), text[4] == 'D' ? "1969\n" : "1970\n");
}

TEST(LfsTool, UnpackRefusesNamesThatLeaveTheTarget)
{
    const struct {
        std::string name;
        bool as_dir;
    } cases[] = {{"../x", false}, {"../x", true}, {"..", true}, {".", true}, {"a/b", false},
                 {"", false},     {std::string("x\0y", 3), false}, {std::string(256, 'n'), false},
                 // Names a terminal would act on are not unpacked either.
                 {"a\nb", false}, {"\x1b]0;owned\x07", true}, {"\x9b" "2J", false}};
    for (const auto& c : cases) {
        ScratchDir scratch;
        const std::string target = scratch.path("t/out");
        // Only the parent exists; the target itself is left for the unpacker to make.
        ASSERT_EQ(mkdir(scratch.path("t").c_str(), 0755), 0);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(UnpackLfsImageBytes(image_with_name(c.name, c.as_dir), 512, target)) << c.name;
        testing::internal::GetCapturedStdout();
        // The entries beside it are unpacked all the same.
        EXPECT_EQ(slurp(target + "/0first"), "a") << c.name;
        EXPECT_EQ(slurp(target + "/zlast"), "z") << c.name;
        // The hostile entry's contents land nowhere, and nothing appears beside the target.
        for (const auto& e : fs::recursive_directory_iterator(scratch.path())) {
            const std::string path = e.path();
            // rfind(target, 0) == 0 checks that path starts with target.
            EXPECT_TRUE(path == scratch.path("t") || path.rfind(target, 0) == 0) << c.name << ": " << path;
            if (e.is_regular_file()) {
                EXPECT_NE(slurp(path), "escaped") << c.name << ": " << path;
            }
        }
    }
}

TEST(LfsTool, UnpackNeverFollowsLinksInTheTarget)
{
    ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.path("outside").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch.path("out").c_str(), 0755), 0);
    std::ofstream(scratch.path("outside/secret")) << "keep";
    // out/0first starts as a link to a file outside the target.
    ASSERT_EQ(symlink(scratch.path("outside/secret").c_str(), scratch.path("out/0first").c_str()), 0);
    testing::internal::CaptureStdout();
    // The file link is replaced by the unpacked file; its target stays as it was.
    EXPECT_TRUE(UnpackLfsImageBytes(image_with_name("m", false), 512, scratch.path("out")));
    EXPECT_EQ(slurp(scratch.path("outside/secret")), "keep");
    EXPECT_FALSE(fs::is_symlink(scratch.path("out/0first")));
    EXPECT_EQ(slurp(scratch.path("out/0first")), "a");
    // A directory link is refused.
    ASSERT_EQ(symlink(scratch.path("outside").c_str(), scratch.path("out/sub").c_str()), 0);
    // The directory entry "sub" meets a link to a directory outside, and the unpack fails without
    // creating outside/x.
    EXPECT_FALSE(UnpackLfsImageBytes(image_with_name("sub", true), 512, scratch.path("out")));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(scratch.path("outside/x")));
}

TEST(LfsTool, ListingSkipsAndReportsUnusableNames)
{
    testing::internal::CaptureStdout();
    // A directory named "a/.." makes the listing fail, yet its neighbours still print and its
    // contents are not shown.
    EXPECT_FALSE(ListLfsImageBytes(image_with_name("a/..", true), 512));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\t/0first\n1\t/zlast\n");
}

TEST(LfsTool, ListingShowsControlCharactersEscaped)
{
    testing::internal::CaptureStdout();
    // Control bytes print as \x followed by two lowercase hex digits, and printable bytes such as
    // '[' stay as they are; the size 7 is that of "escaped". Escaping alone does not fail the
    // listing.
    EXPECT_TRUE(ListLfsImageBytes(image_with_name("a\n1\tforged\x1b[2J", false), 512));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\t/0first\n7\t/a\\x0a1\\x09forged\\x1b[2J\n1\t/zlast\n");
}

TEST(LfsTool, DamagedEntriesAreListedAsSuchAndNotUnpacked)
{
    Image image(512, 8);
    Block root = root_block(512, 8);
    root.tag(kNameReg, 1, text("a")).tag(kInlineStruct, 1, text("first"));
    // /d points at pair {6, 7}, which stays unwritten, while /f and /g carry data lists whose
    // values the error messages below describe.
    root.tag(kNameDir, 2, text("d")).tag(kDirStruct, 2, le32s({6, 7}));
    root.tag(kNameReg, 3, text("f")).tag(kCtzStruct, 3, le32s({900, 1000}));
    root.tag(kNameReg, 4, text("g")).tag(kCtzStruct, 4, le32s({4, 0xFFFFFFFF}));
    root.tag(kNameReg, 5, text("z")).tag(kInlineStruct, 5, text("last")).commit();
    image.put(0, root);
    // A listing shows them in place, an unpacking writes the others; both say why, and fail.
    const struct {
        bool unpack;
        const char* listing;
        const char* err;
    } cases[] = {
        {false, "5\t/a\n<damaged>\t/d\n<damaged>\t/f\n<damaged>\t/g\n4\t/z\n",
         "damaged entry '/d': no valid metadata in blocks {6, 7}\n"
         "damaged entry '/f': its data list leads outside the image\n"
         "damaged entry '/g': its size 4294967295 exceeds the largest file of 2147483647 bytes\n"},
        {true, nullptr, "skipping damaged entry '/d': no valid metadata in blocks {6, 7}\n"
                   "skipping damaged entry '/f': its data list leads outside the image\n"
                   "skipping damaged entry '/g': its size 4294967295 exceeds the largest file of 2147483647 bytes\n"},
    };
    for (const auto& c : cases) {
        ScratchDir scratch;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Listing and unpacking both return false when any entry is damaged.
        EXPECT_FALSE(c.unpack ? UnpackLfsImageBytes(image.bytes(), 512, scratch.path("out"))
                              : ListLfsImageBytes(image.bytes(), 512));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        if (!c.unpack) {
            EXPECT_EQ(out, c.listing);
            continue;
        }
        std::vector<std::string> unpacked;
        for (const auto& e : fs::recursive_directory_iterator(scratch.path("out"))) unpacked.push_back(e.path());
        // Exactly two paths means no directory or file was made for /d, /f or /g.
        EXPECT_EQ(unpacked.size(), 2u);
        EXPECT_EQ(slurp(scratch.path("out/a")), "first");
        EXPECT_EQ(slurp(scratch.path("out/z")), "last");
    }
}

TEST(LfsTool, UnpacksDeviceImages)
{
    // A file moved out of /s by a device, and a file whose contents were replaced.
    Image image(512, 8);
    Block root = root_block(512, 8);
    root.tag(kNameDir, 1, text("s")).tag(kDirStruct, 1, le32s({2, 3}));
    root.tag(kNameReg, 2, text("f")).tag(kInlineStruct, 2, text("old")).tag(0x374, 2, le32s({1000000})).commit();
    // A second commit replaces id 2's inline contents, and the unpacked file must take the newer
    // one.
    root.tag(kInlineStruct, 2, text("new")).commit();
    image.put(0, root);
    Block s(512, 1);
    s.tag(kNameReg, 0, text("gone")).tag(kInlineStruct, 0, {}).tag(kNameReg, 1, text("kept")).tag(kInlineStruct, 1, {});
    // A later commit deletes id 0 of /s, so only "kept" remains there.
    s.commit().tag(kDelete, 0, {}).commit();
    image.put(2, s);
    ScratchDir scratch;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(UnpackLfsImageBytes(image.bytes(), 512, scratch.path("out")));
    const std::string out = testing::internal::GetCapturedStdout();
    // Each unpacked file prints a line with its name, " > ", its destination and its size.
    EXPECT_NE(out.find("f\t > " + scratch.path("out") + "/f\tsize: 3 Bytes\n"), std::string::npos) << out;
    EXPECT_EQ(slurp(scratch.path("out/f")), "new");
    EXPECT_TRUE(fs::exists(scratch.path("out/s/kept")));
    EXPECT_FALSE(fs::exists(scratch.path("out/s/gone")));
    struct stat st;
    ASSERT_EQ(stat(scratch.path("out/f").c_str(), &st), 0);
    // The value under 0x374 becomes the unpacked file's modification time.
    EXPECT_EQ(st.st_mtime, 1000000);
}

// The highest resident memory of this process so far.
long peak_bytes()
{
    // ru_maxrss is read here as kilobytes, hence the factor of 1024; the peak never falls, so
    // differences between peaks bound the growth above any earlier high point.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// A piece of the large file of the memory test: every piece differs.
std::string large_piece(size_t index)
{
    // One MiB per piece, and the index term keeps pieces apart: byte 0 is 13 >> 2 = 3 in piece 1
    // and 26 >> 2 = 6 in piece 2.
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 7 + index * 13) >> 2);
    return piece;
}

TEST(LfsTool, MakingListingAndUnpackingHoldTheImageAndLittleMore)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's shadow memory would be counted in the peak.
    GTEST_SKIP() << "the sanitizer's own memory would hide the tool's";
#endif
    // A file of 24 MiB and a few small ones in an image of 32 MiB: each step may hold the
    // image and 16 MiB beside it, never the files' contents as well.
    const size_t pieces = 24;
    ScratchDir scratch;
    ASSERT_EQ(mkdir(scratch.path("tree").c_str(), 0755), 0);
    {
        std::ofstream big(scratch.path("tree/big"), std::ios::binary);
        for (size_t i = 0; i < pieces; ++i) big << large_piece(i);
    }
    for (const char* name : {"a", "b", "c"}) std::ofstream(scratch.path("tree/") + name) << name;
    const std::string image = scratch.path("img");
    // Taken after the source tree is written, so the strings used to build it do not count against
    // the tool's steps.
    const long before = peak_bytes();
    testing::internal::CaptureStdout();
    // 0x2000000 bytes are the 32 MiB image, with 4096-byte blocks.
    EXPECT_TRUE(CreateLfsImage(image, scratch.path("tree"), "4096", "", "", "0x2000000", "", "", ""));
    EXPECT_TRUE(ListLfsImage(image, "4096", "", "", "0x2000000", "", "", ""));
    EXPECT_TRUE(UnpackLfsImage(image, scratch.path("out"), "4096", "", "", "0x2000000", "", "", ""));
    testing::internal::GetCapturedStdout();
    EXPECT_LE(peak_bytes() - before, (32L << 20) + (16L << 20));
    std::ifstream big(scratch.path("out/big"), std::ios::binary);
    std::string piece(1 << 20, '\0');
    // Checks the unpacked file a MiB at a time, then requires end of file right after the last
    // piece so that no extra bytes follow.
    for (size_t i = 0; i < pieces; ++i) {
        ASSERT_TRUE(big.read(&piece[0], static_cast<std::streamsize>(piece.size()))) << i;
        ASSERT_EQ(piece, large_piece(i)) << i;
    }
    EXPECT_EQ(big.peek(), EOF);
    EXPECT_EQ(slurp(scratch.path("out/b")), "b");
}

}  // namespace
