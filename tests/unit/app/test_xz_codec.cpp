/*
 * Exercises xz_code_buffer, which compresses (last argument 0) or decompresses (1) a memory buffer
 * by way of a working file in the given folder, named from the name and the preset, as img_0 or
 * second_9.xz. Good streams are checked with the xz command-line tool. After each call the folder
 * is listed to see what the call left behind: only a compression asked to keep its result leaves
 * name_preset.xz. Refusals are matched on their printed text and a -1 return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/xz_codec.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

namespace {

class XzCodec : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // The low byte of i*7 cycles every 256 values, and i>>9 shifts it every 512, so the 200000
        // bytes repeat with variation: they compress well, but not to nothing.
        for (int i = 0; i < 200000; ++i) input.push_back(static_cast<uint8_t>((i * 7) ^ (i >> 9)));
    }

    const std::string folder = dir().path();
    std::vector<uint8_t> input;
};

// The first call fixes the settings for the whole process, so the preset sequence
// lives in one test.
TEST_F(XzCodec, FirstCallFixesPresetAndStreamsAreRealXz)
{
    // Twice the input leaves room even for a stream larger than what went in.
    std::vector<uint8_t> out(input.size() * 2);
    int len = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(xz_code_buffer(0, folder.c_str(), "img", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, true, 0),
              0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Xz compress preset is 0, Make sure that the device is at least 21KB free RAM space for xz decoder.\r\n");
    std::string kept = path("img_0.xz");
    ASSERT_TRUE(exists("img_0.xz"));
    EXPECT_FALSE(exists("img_0"));
    // Echoing the exit code makes a failed test show as rc=1 rather than as missing output.
    EXPECT_EQ(capture("xz -t " + kept + " 2>&1; echo rc=$?"), "rc=0\n");
    std::string info = capture("xz -lvv " + kept);
    EXPECT_NE(info.find("CRC32"), std::string::npos) << info;
    // The CRC32 check and the 4 KiB dictionary are what the fixed settings give at preset 0; the
    // preset 9 call below must show the same dictionary.
    EXPECT_NE(info.find("dict=4KiB"), std::string::npos) << info;

    // A later call with another preset prints nothing and keeps the first dictionary.
    testing::internal::CaptureStdout();
    // The preset still appears in the file name, second_9.xz, though it no longer changes the
    // settings.
    ASSERT_EQ(xz_code_buffer(9, folder.c_str(), "second", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, true, 0),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    info = capture("xz -lvv " + folder + "/second_9.xz");
    EXPECT_NE(info.find("dict=4KiB"), std::string::npos) << info;

    // Round trip through the kept stream.
    std::vector<uint8_t> compressed(out.begin(), out.begin() + len);
    std::vector<uint8_t> back(input.size());
    int back_len = 0;
    // out and len now hold the second call's stream, so the preset 9 stream is what gets
    // decompressed; without keep, neither rt_0 nor rt_0.xz may remain.
    ASSERT_EQ(xz_code_buffer(0, folder.c_str(), "rt", compressed.data(), len, back.data(),
                             static_cast<int>(back.size()), &back_len, false, 1),
              0);
    EXPECT_EQ(back_len, static_cast<int>(input.size()));
    EXPECT_EQ(back, input);
    EXPECT_FALSE(exists("rt_0"));
    EXPECT_FALSE(exists("rt_0.xz"));
}

TEST_F(XzCodec, RoundTripWithoutKeepLeavesNoFiles)
{
    std::vector<uint8_t> out(input.size() * 2), back(input.size());
    int len = 0, back_len = 0;
    ASSERT_EQ(xz_code_buffer(0, folder.c_str(), "a", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              0);
    // The same name serves the decompression: the working file is ours to replace.
    ASSERT_EQ(xz_code_buffer(0, folder.c_str(), "a", out.data(), len, back.data(), static_cast<int>(back.size()),
                             &back_len, false, 1),
              0);
    EXPECT_EQ(back, input);
    // -A lists hidden files too, so an empty listing means the call left nothing in the folder.
    EXPECT_EQ(capture("ls -A " + folder), "");
}

TEST_F(XzCodec, RefusalsTouchNothing)
{
    std::vector<uint8_t> out(1024);
    int len = 0;
    testing::internal::CaptureStdout();
    // A zero input length is refused with its own message before any file is made.
    EXPECT_EQ(xz_code_buffer(0, folder.c_str(), "n", input.data(), 0, out.data(), 1024, &len, false, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No compress input data\n");

    std::string long_dir(257, 'd');
    testing::internal::CaptureStdout();
    // A folder name of 257 characters is one past the 256 allowed.
    EXPECT_EQ(xz_code_buffer(0, long_dir.c_str(), "n", input.data(), 10, out.data(), 1024, &len, false, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pDirectory name len 257 it should not exceed 256\n");

    // A name that would overflow the working-path room is refused, not cut.
    std::string long_name(200, 'n');
    // folder, a slash and 255 - folder.size() x's make exactly 256 characters, which passes the
    // folder check; the 200-character name then overflows the working path and must be refused.
    std::string dir256 = folder + "/" + std::string(255 - folder.size(), 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir256.c_str(), long_name.c_str(), input.data(), 10, out.data(), 1024, &len,
                             false, 0),
              -1);
    // The text is read only to end the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capture("ls -A " + folder), "");
}

TEST_F(XzCodec, ForeignFilesAreNeverReplaced)
{
    // mine_0 is the working name for "mine" at preset 0; since it already exists, creating it must
    // fail, and the user's bytes must stay as they were.
    write("mine_0", "user data");
    std::vector<uint8_t> out(input.size() * 2);
    int len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, folder.c_str(), "mine", input.data(), 100, out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("create faild"), std::string::npos);
    EXPECT_EQ(capture("cat " + folder + "/mine_0"), "user data");
}

TEST_F(XzCodec, ResultLargerThanBufferFails)
{
    std::vector<uint8_t> out(input.size() * 2), small(100);
    int len = 0, small_len = 0;
    ASSERT_EQ(xz_code_buffer(0, folder.c_str(), "b", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              0);
    testing::internal::CaptureStdout();
    // A 200000-byte result cannot fit in 100 bytes; the call fails and its working file is removed
    // all the same.
    EXPECT_EQ(xz_code_buffer(0, folder.c_str(), "b", out.data(), len, small.data(), 100, &small_len, false, 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capture("ls -A " + folder), "");
}

TEST_F(XzCodec, CorruptStreamFails)
{
    // 100 bytes of 0x5a are no xz stream, so decoding must fail and clean up.
    std::vector<uint8_t> junk(100, 0x5a), out(1000);
    int len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, folder.c_str(), "c", junk.data(), 100, out.data(), 1000, &len, false, 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capture("ls -A " + folder), "");
}

}  // namespace
