/*
 * Checks that PrivateImageCopy::make produces a file with the same bytes as a sparse source image,
 * using at most a few more disk blocks than the source and leaving no name in the directory it was
 * made in, and that each failure reports the path and the system error. Each case points TMPDIR at
 * a directory of its choosing before calling make. SetUp records TMPDIR first and TearDown puts it
 * back, so later tests see the original environment.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fsimage/private_image_copy.h"
#include "unit/support/scratch.h"

namespace {

class PrivateImageCopyTest : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // getenv's pointer may not survive a later setenv, so the value is copied into a string
        // now; had_tmpdir_ keeps "unset" apart from "set to empty".
        const char* old = getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (old != nullptr) old_tmpdir_ = old;
    }
    void TearDown() override
    {
        if (had_tmpdir_) {
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    static void use_tmpdir(const std::string& dir) { setenv("TMPDIR", dir.c_str(), 1); }

    // An image of `size` bytes holding `data` at each offset of `at`, holes elsewhere.
    std::string sparse_image(off_t size, const std::vector<off_t>& at, const std::string& data)
    {
        const std::string image = path("image");
        int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        // ftruncate sets the length without writing, so every range not written below reads as
        // zeros and can stay a hole on filesystems that support them.
        EXPECT_EQ(ftruncate(fd, size), 0);
        for (off_t offset : at) EXPECT_EQ(pwrite(fd, data.data(), data.size(), offset), ssize_t(data.size()));
        close(fd);
        return image;
    }

private:
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
};

TEST_F(PrivateImageCopyTest, CopiesEveryByteAndKeepsHoles)
{
    const std::string data(5000, 'x');
    // 3 << 20 is 3 MiB. The third case's second write ends exactly at the file end (3 MiB - 5000 +
    // 5000), and the fourth case's first write crosses the 1 MiB boundary, running from 1 MiB -
    // 100 to 1 MiB + 4900.
    const struct {
        const char* what;
        off_t size;
        std::vector<off_t> at;
    } cases[] = {
        {"empty", 0, {}},
        {"holes only", 3 << 20, {}},
        {"data at both ends, a hole between", 3 << 20, {0, (3 << 20) - 5000}},
        {"data across the pieces of a copy", 3 << 20, {(1 << 20) - 100, 2 << 20}},
    };
    for (const auto& c : cases) {
        const std::string image = sparse_image(c.size, c.at, data);
        // The copy is made in the scratch directory itself, so listing() below would show any name
        // it left behind.
        use_tmpdir(dir().path());
        PrivateImageCopy copy;
        ASSERT_TRUE(copy.make(image).ok()) << c.what;
        EXPECT_EQ(read_file(copy.path()), read_file(image)) << c.what;
        struct stat source, copied;
        ASSERT_EQ(stat(image.c_str(), &source), 0);
        ASSERT_EQ(stat(copy.path().c_str(), &copied), 0);
        // st_blocks counts 512-byte units, so 8 allows 4 KiB of slack; a copy that filled the
        // holes of a 3 MiB image would use about 6144 blocks and fail.
        EXPECT_LE(copied.st_blocks, source.st_blocks + 8) << c.what;
        // The copy has no name of its own in the folder it was made in.
        EXPECT_EQ(listing(), std::vector<std::string>{"image"}) << c.what;
    }
}

TEST_F(PrivateImageCopyTest, SaysWhyItCannotBeMade)
{
    const std::string image = sparse_image(4096, {0}, "data");
    // TMPDIR names a directory that does not exist, so the error names that directory; the second
    // case instead fails on the missing source and names only the source.
    use_tmpdir(path("missing"));
    PrivateImageCopy copy;
    Status st = copy.make(image);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.reason, "can't make a private copy of the image in " + path("missing") + ": No such file or directory");
    PrivateImageCopy none;
    st = none.make(path("nothere"));
    EXPECT_EQ(st.reason, path("nothere") + ": No such file or directory");
}

}  // namespace
