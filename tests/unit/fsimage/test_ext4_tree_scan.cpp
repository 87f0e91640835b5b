/*
 * Tests the host-side scan that decides what goes into an ext4 image. ext4_image_path turns a host
 * path into an image path. ext4_tool_scan_dir, run from the scratch directory, fills sorted lists
 * of directories and files and leaves hidden names out. It reports symbolic links and special
 * files in `skipped` without following them, omits the directory at the mount point while still
 * listing its files, fails with the missing directory's name, and keeps long paths whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ext4_fixture.h"
#include "fsimage/ext4_tree_scan.h"

namespace {

using Names = std::vector<std::string>;

class Ext4TreeScan : public Ext4Test {
protected:
    // Scans from inside the scratch directory, so host paths are relative as on the command line.
    Status scan(const std::string& dir, ext4_tree_t& tree, const std::string& mount_point = "/")
    {
        char old[4096];
        EXPECT_NE(getcwd(old, sizeof(old)), nullptr);
        EXPECT_EQ(chdir(path("").c_str()), 0);
        Status st = ext4_tool_scan_dir(dir, mount_point, tree);
        EXPECT_EQ(chdir(old), 0);
        return st;
    }
};

}  // namespace

// The image path is everything from the first slash of the host path: "./rootfs/etc" keeps
// "/rootfs/etc", "rootfs//etc" keeps "//etc", and a name with no slash gives "".
TEST(Ext4ImagePath, FromTheFirstSlashOn)
{
    struct Case {
        const char* host;
        const char* image;
    } cases[] = {
        {"rootfs/etc", "/etc"},
        {"rootfs/etc/a.conf", "/etc/a.conf"},
        {"./rootfs/etc", "/rootfs/etc"},
        {"../rootfs/etc", "/rootfs/etc"},
        {"/abs/rootfs/etc", "/abs/rootfs/etc"},
        {"rootfs//etc", "//etc"},
        {"plain", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ext4_image_path(c.host), c.image) << c.host;
}

// The scanned top directory itself is not listed, but the empty directory is. Names starting with
// a dot, including the whole .git tree, are absent from all three lists, skipped included.
TEST_F(Ext4TreeScan, SortedListsWithoutHiddenNames)
{
    write("rootfs/etc/b.conf", "b");
    write("rootfs/etc/a.conf", "a");
    write("rootfs/a-b", "x");
    write("rootfs/.hidden", "h");
    write("rootfs/.git/config", "h");
    write("rootfs/etc/sub/deep/f", "f");
    make_dir("rootfs/empty");
    ext4_tree_t tree;
    ASSERT_TRUE(scan("rootfs", tree).ok());
    EXPECT_EQ(tree.dirs, (Names{"rootfs/empty", "rootfs/etc", "rootfs/etc/sub", "rootfs/etc/sub/deep"}));
    EXPECT_EQ(tree.files, (Names{"rootfs/a-b", "rootfs/etc/a.conf", "rootfs/etc/b.conf", "rootfs/etc/sub/deep/f"}));
    EXPECT_TRUE(tree.skipped.empty());
}

// The link to ".." would make the walk endless if followed. Both links and the FIFO appear only in
// `skipped`, sorted here because the scan's order for it is not part of the check.
TEST_F(Ext4TreeScan, LinksAndSpecialFilesAreReportedNotFollowed)
{
    write("rootfs/d/f", "f");
    ASSERT_EQ(symlink("..", path("rootfs/d/loop").c_str()), 0);  // would never end if followed
    ASSERT_EQ(symlink("f", path("rootfs/d/to_file").c_str()), 0);
    ASSERT_EQ(mkfifo(path("rootfs/fifo").c_str(), 0644), 0);
    ext4_tree_t tree;
    ASSERT_TRUE(scan("rootfs", tree).ok());
    EXPECT_EQ(tree.dirs, (Names{"rootfs/d"}));
    EXPECT_EQ(tree.files, (Names{"rootfs/d/f"}));
    std::sort(tree.skipped.begin(), tree.skipped.end());
    EXPECT_EQ(tree.skipped, (Names{"rootfs/d/loop", "rootfs/d/to_file", "rootfs/fifo"}));
}

// With the mount point "/mp", the host directory top/mp is not among the directories, but the file
// inside it is listed.
TEST_F(Ext4TreeScan, DirectoryAtTheMountPointIsNotListed)
{
    write("top/mp/f", "f");
    make_dir("top/other");
    ext4_tree_t tree;
    ASSERT_TRUE(scan("top", tree, "/mp").ok());
    EXPECT_EQ(tree.dirs, (Names{"top/other"}));
    EXPECT_EQ(tree.files, (Names{"top/mp/f"}));
}

TEST_F(Ext4TreeScan, MissingDataDirectoryFailsWithItsName)
{
    ext4_tree_t tree;
    Status st = scan("nothere", tree);
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.reason.find("nothere"), std::string::npos) << st.reason;
}

// Twelve nested 100-character names make the file path 6 + 12 * 101 + 2 = 1220 characters; it must
// come back whole, along with all 12 directories.
TEST_F(Ext4TreeScan, LongPathsAreNotCut)
{
    std::string rel = "rootfs";
    for (int i = 0; i < 12; ++i) rel += "/" + std::string(100, static_cast<char>('a' + i));
    write(rel + "/f", "f");
    ext4_tree_t tree;
    ASSERT_TRUE(scan("rootfs", tree).ok());
    ASSERT_EQ(tree.files.size(), 1u);
    EXPECT_EQ(tree.files[0], rel + "/f");
    EXPECT_EQ(tree.dirs.size(), 12u);
}
