// The key files of a run: each read once, so that what was looked at is what is loaded.
#include <gtest/gtest.h>

#include <string>

#include "security/key_file_set.h"
#include "unit/support/scratch.h"

class KeyFileSetTest : public ScratchTest {};

TEST_F(KeyFileSetTest, EachFileIsReadWhenFirstAskedFor)
{
    const std::string key = write("key.pem", "first");
    KeyFileSet files;
    ASSERT_TRUE(files.exists(key));
    // What the run found stays what it loads, whatever becomes of the file.
    write("key.pem", "second");
    const key_file_t& file = files.file(key);
    EXPECT_TRUE(file.read.ok());
    EXPECT_EQ(file.bytes, bytes_of("first"));
    EXPECT_EQ(&files.file(key), &file);
    // Another run reads it again.
    EXPECT_EQ(KeyFileSet().file(key).bytes, bytes_of("second"));
}

TEST_F(KeyFileSetTest, RefusedFilesAsTheBoundedReadRefusesThem)
{
    write("key.pem", std::string(100, 'k'));
    write("big.pem", std::string(kMaxKeyFileBytes + 1, 'k'));
    const std::string too_large = " is too large, a key file holds at most ";
    struct Case {
        std::string path;
        bool exists;
        uint32_t bound;
        std::string reason;  // empty: the bytes are within the bound
    } cases[] = {
        {path("key.pem"), true, kMaxKeyFileBytes, ""},
        {path("key.pem"), true, 100, ""},
        {path("key.pem"), true, 99, "Key file " + path("key.pem") + too_large + "99 bytes."},
        // Read under the largest bound, refused under the smaller one with its own number.
        {path("big.pem"), true, kMaxKeyFileBytes - 1,
         "Key file " + path("big.pem") + too_large + std::to_string(kMaxKeyFileBytes - 1) + " bytes."},
        {path("missing.pem"), false, kMaxKeyFileBytes, "File:" + path("missing.pem") + " is not existed."},
        {dir().path(), true, kMaxKeyFileBytes, "Key file " + dir().path() + " is not a regular file."},
        {"", false, kMaxKeyFileBytes, "File: is not existed."},
    };
    KeyFileSet files;
    for (const Case& c : cases) {
        EXPECT_EQ(files.exists(c.path), c.exists) << c.path;
        Status within = files.file(c.path).within(c.bound);
        EXPECT_EQ(within.reason, c.reason) << c.path;
        EXPECT_EQ(within.ok(), c.reason.empty()) << c.path;
    }
}
