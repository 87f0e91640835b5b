#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/xz_codec.h"

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class XzCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fwtool_xz_XXXXXX";
        dir = mkdtemp(tmpl);
        for (int i = 0; i < 200000; ++i) input.push_back(static_cast<uint8_t>((i * 7) ^ (i >> 9)));
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string dir;
    std::vector<uint8_t> input;
};

// The first call fixes the settings for the whole process, so the preset sequence
// lives in one test.
TEST_F(XzCodec, FirstCallFixesPresetAndStreamsAreRealXz)
{
    std::vector<uint8_t> out(input.size() * 2);
    int len = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(xz_code_buffer(0, dir.c_str(), "img", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, true, 0),
              0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Xz compress preset is 0, Make sure that the device is at least 21KB free RAM space for xz decoder.\r\n");
    std::string kept = dir + "/img_0.xz";
    ASSERT_TRUE(exists(kept));
    EXPECT_FALSE(exists(dir + "/img_0"));
    EXPECT_EQ(run("xz -t " + kept + " 2>&1; echo rc=$?"), "rc=0\n");
    std::string info = run("xz -lvv " + kept);
    EXPECT_NE(info.find("CRC32"), std::string::npos) << info;
    EXPECT_NE(info.find("dict=4KiB"), std::string::npos) << info;

    // A later call with another preset prints nothing and keeps the first dictionary.
    testing::internal::CaptureStdout();
    ASSERT_EQ(xz_code_buffer(9, dir.c_str(), "second", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, true, 0),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    info = run("xz -lvv " + dir + "/second_9.xz");
    EXPECT_NE(info.find("dict=4KiB"), std::string::npos) << info;

    // Round trip through the kept stream.
    std::vector<uint8_t> compressed(out.begin(), out.begin() + len);
    std::vector<uint8_t> back(input.size());
    int back_len = 0;
    ASSERT_EQ(xz_code_buffer(0, dir.c_str(), "rt", compressed.data(), len, back.data(),
                             static_cast<int>(back.size()), &back_len, false, 1),
              0);
    EXPECT_EQ(back_len, static_cast<int>(input.size()));
    EXPECT_EQ(back, input);
    EXPECT_FALSE(exists(dir + "/rt_0"));
    EXPECT_FALSE(exists(dir + "/rt_0.xz"));
}

TEST_F(XzCodec, RoundTripWithoutKeepLeavesNoFiles)
{
    std::vector<uint8_t> out(input.size() * 2), back(input.size());
    int len = 0, back_len = 0;
    ASSERT_EQ(xz_code_buffer(0, dir.c_str(), "a", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              0);
    // The same name serves the decompression: the working file is ours to replace.
    ASSERT_EQ(xz_code_buffer(0, dir.c_str(), "a", out.data(), len, back.data(), static_cast<int>(back.size()),
                             &back_len, false, 1),
              0);
    EXPECT_EQ(back, input);
    EXPECT_EQ(run("ls -A " + dir), "");
}

TEST_F(XzCodec, RefusalsTouchNothing)
{
    std::vector<uint8_t> out(1024);
    int len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir.c_str(), "n", input.data(), 0, out.data(), 1024, &len, false, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No compress input data\n");

    std::string long_dir(257, 'd');
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, long_dir.c_str(), "n", input.data(), 10, out.data(), 1024, &len, false, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pDirectory name len 257 it should not exceed 256\n");

    // A name that would overflow the working-path room is refused, not cut.
    std::string long_name(200, 'n');
    std::string dir256 = dir + "/" + std::string(255 - dir.size(), 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir256.c_str(), long_name.c_str(), input.data(), 10, out.data(), 1024, &len,
                             false, 0),
              -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run("ls -A " + dir), "");
}

TEST_F(XzCodec, ForeignFilesAreNeverReplaced)
{
    FILE* f = fopen((dir + "/mine_0").c_str(), "w");
    fputs("user data", f);
    fclose(f);
    std::vector<uint8_t> out(input.size() * 2);
    int len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir.c_str(), "mine", input.data(), 100, out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("create faild"), std::string::npos);
    EXPECT_EQ(run("cat " + dir + "/mine_0"), "user data");
}

TEST_F(XzCodec, ResultLargerThanBufferFails)
{
    std::vector<uint8_t> out(input.size() * 2), small(100);
    int len = 0, small_len = 0;
    ASSERT_EQ(xz_code_buffer(0, dir.c_str(), "b", input.data(), static_cast<int>(input.size()), out.data(),
                             static_cast<int>(out.size()), &len, false, 0),
              0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir.c_str(), "b", out.data(), len, small.data(), 100, &small_len, false, 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run("ls -A " + dir), "");
}

TEST_F(XzCodec, CorruptStreamFails)
{
    std::vector<uint8_t> junk(100, 0x5a), out(1000);
    int len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(xz_code_buffer(0, dir.c_str(), "c", junk.data(), 100, out.data(), 1000, &len, false, 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(run("ls -A " + dir), "");
}

}  // namespace
