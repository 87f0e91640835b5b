/*
 * Tests read_key_file, which reads a file into a vector only if it fits a byte bound and otherwise
 * returns a Status with a code and reason, and read_setting, which finds a key file through an
 * environment variable and prints the refusal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/key_file.h"
#include "app/settings.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

class KeyFile : public ScratchTest {};

TEST_F(KeyFile, OneBoundedRead)
{
    // Exactly kMaxKeyFileBytes is accepted; the same plus one byte is refused.
    const std::string at_bound(kMaxKeyFileBytes, 'k');
    write("full.pem", at_bound);
    write("over.pem", at_bound + "k");
    // 17 bytes, one over the bound of 16 that is used for it below.
    write("small.pem", "0123456789abcdef0");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string too_large = " is too large, a key file holds at most ";
    struct Case {
        std::string file;
        uint32_t bound;
        int code;
        std::string reason;  // refusals only
        size_t size;
    } cases[] = {
        {path("full.pem"), kMaxKeyFileBytes, 0, "", kMaxKeyFileBytes},
        {path("over.pem"), kMaxKeyFileBytes, kKeyFileTooLarge,
         "Key file " + path("over.pem") + too_large + std::to_string(kMaxKeyFileBytes) + " bytes.", 0},
        {path("small.pem"), 16, kKeyFileTooLarge, "Key file " + path("small.pem") + too_large + "16 bytes.", 0},
        // A file that says it is empty and is not: the read still stops at the bound.
        {"/proc/self/maps", 16, kKeyFileTooLarge, "Key file /proc/self/maps" + too_large + "16 bytes.", 0},
        {path("missing.pem"), kMaxKeyFileBytes, -1, "File:" + path("missing.pem") + " is not existed.", 0},
        {path(""), kMaxKeyFileBytes, -1, "Key file " + path("") + " is not a regular file.", 0},
        // No writer: refused at once, never waited for.
        {path("fifo"), kMaxKeyFileBytes, -1, "Key file " + path("fifo") + " is not a regular file.", 0},
    };
    for (const Case& c : cases) {
        // Seeded with three bytes that a successful read must replace entirely.
        std::vector<uint8_t> out = {1, 2, 3};
        Status st = read_key_file(c.file, out, c.bound);
        EXPECT_EQ(st.code, c.code) << c.file;
        EXPECT_EQ(st.reason, c.reason) << c.file;
        // A refused file leaves `out` as it was.
        EXPECT_EQ(out, st.ok() ? Bytes(c.size, 'k') : Bytes({1, 2, 3})) << c.file;
    }
}

TEST_F(KeyFile, SettingsAreReadAsKeyFiles)
{
    write("huge.key", std::string(kMaxKeyFileBytes + 1, 'a'));
    // The setting kp-file.key is looked up in FWTOOL_KP_FILE_KEY_FILE; the last argument 1
    // overwrites any value already set.
    setenv("FWTOOL_KP_FILE_KEY_FILE", path("huge.key").c_str(), 1);
    std::vector<uint8_t> out;
    std::string printed = console([&] { EXPECT_FALSE(read_setting("kp-file.key", out)); });
    // Unset before the checks so that a failure does not leave the variable set for later tests.
    unsetenv("FWTOOL_KP_FILE_KEY_FILE");
    EXPECT_EQ(printed, "Key file " + path("huge.key") + " is too large, a key file holds at most " +
                           std::to_string(kMaxKeyFileBytes) + " bytes.\n");
    // The refusal leaves the caller's vector empty.
    EXPECT_TRUE(out.empty());
}
