/*
 * Exercises host_files against a ScratchTest directory: existence checks and recursive folder
 * creation, one-level directory creation and its mode, file-type tests that follow links, and
 * whole-file and bounded reads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/host_files.h"
#include "unit/support/scratch.h"

class HostFiles : public ScratchTest {};

TEST_F(HostFiles, FileExistsAndFolders)
{
    write("f", "x");
    EXPECT_TRUE(file_exists(path("f")));
    // path("") names the scratch directory itself, which exists; a bare empty string does not.
    EXPECT_TRUE(file_exists(path("")));
    EXPECT_FALSE(file_exists(path("nope")));
    EXPECT_FALSE(file_exists(""));
    EXPECT_EQ(parent_folder("out/dir/x.bin"), "out/dir");
    // A name without a slash has an empty parent.
    EXPECT_EQ(parent_folder("x.bin"), "");
    EXPECT_TRUE(make_folders(path("a/b/c")));
    // Calling it again on folders that exist still succeeds, but a regular file on the way makes
    // it fail.
    EXPECT_TRUE(make_folders(path("a/b/c")));
    EXPECT_FALSE(make_folders(path("f/sub")));
}

TEST_F(HostFiles, DirectoriesOneLevelAtATime)
{
    write("f", "x");
    EXPECT_TRUE(createDir(path("d")));
    EXPECT_TRUE(isDirExists(path("d")));
    struct stat st;
    ASSERT_EQ(stat(path("d").c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and put straight back; with umask
    // 022 the expected mode is 0755.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

    struct Case {
        const char* name;
        bool is_dir;
        bool created;
    } cases[] = {
        {"d", true, false},        // there already
        {"f", false, false},       // a file in the way
        {"d/e/g", false, false},   // a missing level is not made
        {"nope", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDirExists(path(c.name)), c.is_dir) << c.name;
        EXPECT_EQ(createDir(path(c.name)), c.created) << c.name;
    }
    EXPECT_FALSE(isDirExists(path("f")));
}

// What a path leads to, through links; a directory that can only be searched is one.
TEST_F(HostFiles, FilesAndDirectoriesThroughLinks)
{
    write("f", "x");
    make_folders(path("d"));
    make_folders(path("search_only"));
    chmod(path("search_only").c_str(), 0111);
    ASSERT_EQ(symlink("f", path("to_f").c_str()), 0);
    ASSERT_EQ(symlink("d", path("to_d").c_str()), 0);
    ASSERT_EQ(symlink("nope", path("dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool regular;
        bool directory;
    } cases[] = {
        {path("f"), true, false},
        {path("to_f"), true, false},
        {path("d"), false, true},
        {path("to_d"), false, true},
        {path("search_only"), false, true},
        {path("dangling"), false, false},
        {path("nope"), false, false},
        {"/dev/null", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_regular_file(c.path), c.regular) << c.path;
        EXPECT_EQ(is_directory(c.path), c.directory) << c.path;
    }
    // Read permission goes back so the directory can be listed again.
    chmod(path("search_only").c_str(), 0755);
}

TEST_F(HostFiles, ReadFileToVector)
{
    // Prefilled so that the empty file shows out is replaced, not appended to.
    std::vector<uint8_t> out{1, 2};
    EXPECT_TRUE(ReadFileToVector(write("empty", ""), out));
    EXPECT_TRUE(out.empty());
    // The embedded NUL byte must survive, so all three bytes are read.
    EXPECT_TRUE(ReadFileToVector(write("data", std::string("a\0b", 3)), out));
    EXPECT_EQ(out, (std::vector<uint8_t>{'a', 0, 'b'}));
    EXPECT_FALSE(ReadFileToVector(path("missing"), out));
    // A directory is not read as a file.
    EXPECT_FALSE(ReadFileToVector(dir().path(), out));
}

TEST_F(HostFiles, ReadFileToBufStopsAtSize)
{
    uint8_t buf[4] = {0};
    std::string file = write("f", "abcdef");
    // Only sizeof(buf) bytes of the six are read and counted; a missing file gives 0.
    EXPECT_EQ(read_file_to_buf(file.c_str(), buf, sizeof(buf)), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
    EXPECT_EQ(read_file_to_buf(path("missing").c_str(), buf, 4), 0u);
}
