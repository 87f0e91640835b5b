// Budget checks and adjustments of a generation, the piece limit of diff_create,
// the mode bits and what prints at which log level.
#include <gtest/gtest.h>

#include "app/console.h"
#include "diff_test_util.h"
#include "diffengine/diff_generate.h"
#include "diffengine/engine_state.h"

namespace {

diff_settings_t settings(uint64_t ram, uint64_t flash_buf, uint16_t sector, int32_t mode = kModeVerify)
{
    return diff_settings_t{mode, sector, flash_buf, ram, 0};
}

TEST(GenerateConfig, SectorMustBe128TimesAPowerOfTwo)
{
    const struct {
        uint16_t sector;
        int want;
    } cases[] = {{128, 0}, {256, 0}, {512, 0}, {4096, 0}, {32768, 0}, {64, -1}, {384, -1}, {1000, -1}, {3072, -1}};
    for (const auto& c : cases) {
        diff_settings_t st = settings(1 << 20, 4096, c.sector);
        EXPECT_EQ(diff_config_check(&st, 100000, 100000), c.want) << c.sector;
    }
}

TEST(GenerateConfig, RamBudgetAndImageLimits)
{
    g_diff_log_switch = 1;
    diff_settings_t st = settings(50 * 1024, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), 0);
    st = settings(16 * 1024, 4096, 4096);
    testing::internal::CaptureStdout();
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("consult larger than:17408 Bytes"), std::string::npos);
    st = settings(524288000, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), 0);
    st = settings(524288001, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), -1);
    st = settings(50 * 1024, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 4096, 100000), -1) << "the new image must be longer than a piece";
    EXPECT_EQ(diff_config_check(&st, 52428799, 52428799), 0);
    EXPECT_EQ(diff_config_check(&st, 100000, 52428800), -1);
    diff_engine_reset();
}

TEST(GenerateConfig, PrepareRoundsToTheSectorAndSmartModePicksFromTheSize)
{
    diff_settings_t st = settings(50 * 1024, 5 * 1024, 4096);
    EXPECT_EQ(diff_config_prepare(&st, 100000, 100000), 0);
    EXPECT_EQ(st.flash_buf, 8192u);
    st = settings(50 * 1024, 4096, 4096, kModeSmart | kModeVerify);
    EXPECT_EQ(diff_config_prepare(&st, 1 << 20, 1 << 20), 0);
    EXPECT_EQ(st.flash_buf, 12288u);
    EXPECT_EQ(st.mode, kModeVerify) << "smart bit cleared in the settings";
    st = settings(50 * 1024, 4096, 4096, kModeSmart);
    EXPECT_EQ(diff_config_prepare(&st, 100, 100), 0);
    EXPECT_EQ(st.flash_buf, 4096u);
    st = settings(50 * 1024, 4096, 0);
    EXPECT_EQ(diff_config_prepare(&st, 100000, 100000), -1) << "zero sector refused before any division";
}

TEST(GenerateConfig, PieceHelpersAndModeBits)
{
    EXPECT_EQ(get_piece_max_ram_buf(50 * 1024, 4096).quot, (51200u - 1024) / 9011);
    EXPECT_EQ(get_piece_max_ram_buf(50 * 1024, 4096).rem, (51200u - 1024) % 9011);
    EXPECT_EQ(diff_fits_ram(1000, 2200), 0);
    EXPECT_EQ(diff_fits_ram(1001, 2200), -1);
    EXPECT_EQ(diff_parse_mode("010"), 2);
    EXPECT_EQ(diff_parse_mode("1010"), 10);
    EXPECT_EQ(diff_parse_mode(""), 0);
}

struct create_case_t {
    int new_len, flash_kb, double_control, want_err;
};

TEST(GenerateConfig, CreateRefusesTooManyPieces)
{
    const create_case_t cases[] = {
        {200 * 1024, 4, 0, 0}, {201 * 1024, 4, 0, 13}, {201 * 1024, 4, 1, 0}, {508 * 1024, 4, 1, 0},
        {509 * 1024, 4, 1, 13}, {1000, 0, 0, -1}, {1000, 70000, 0, -1},
    };
    bytes_t img(600 * 1024);
    for (const create_case_t& c : cases) {
        int err = 99;
        testing::internal::CaptureStdout();
        diff_ctx_t* ctx = diff_create(img.data(), 1000, img.data(), c.new_len, img.data(), 50, c.flash_kb, 4096, "010",
                                      c.double_control, &err);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.want_err) << c.new_len;
        EXPECT_EQ(ctx != nullptr, c.want_err == 0);
        if (c.want_err == 13) {
            EXPECT_NE(out.find(c.double_control ? "max_piece_num:127" : "piece_num:51, max_piece_num:50"),
                      std::string::npos);
        }
        diff_free(ctx);
    }
    EXPECT_EQ(diff_run(nullptr, nullptr), -1);
    diff_engine_reset();
}

TEST(GenerateConfig, TestModeEndsWithoutVerifying)
{
    bytes_t old_img = firmware_like(50000, 1), new_img = old_img;
    new_img[100] ^= 1;
    diff_params_t p;
    p.mode = "1010";
    int rc = 0;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, p, &rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out.find("start diff verify!"), std::string::npos);
    diff_engine_reset();
}

TEST(GenerateConfig, LogLevelZeroPrintsOnlyTheUntaggedLines)
{
    bytes_t old_img = firmware_like(50000, 2), new_img = old_img;
    new_img[5000] ^= 1;
    int rc = 0;
    g_log_level = 0;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, {}, &rc);
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(quiet,
              "ram_buf:50 KB, flash_buf:4 KB, flash_sector:4096 BYTES, diff_mode:010, double_control_enable:0\n"
              "start diff verify!\nverify ok!\n");
    g_log_level = 3;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, {}, &rc);
    std::string loud = testing::internal::GetCapturedStdout();
    EXPECT_NE(loud.find("\033[40;33mZVDIFFV2 I \033[0m**********************diff succeed"), std::string::npos);
    g_log_level = 0;
    diff_engine_reset();
}

TEST(GenerateConfig, SmartModeSaysWhenItCannotMakeAPatch)
{
    // 500000 bytes: smart mode picks 8192-byte pieces, 62 of them, more than 50.
    bytes_t old_img = firmware_like(500000, 3), new_img = old_img;
    new_img[7] ^= 1;
    diff_params_t p;
    p.mode = "011";
    p.flash_kb = 16;
    int rc = 0;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, p, &rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 11);
    EXPECT_NE(out.find("smart mode made no patch for a new image of 500000 bytes: it chose flash_buf 8192 bytes, "
                       "62 pieces (at most 50)"),
              std::string::npos)
        << out;
    diff_engine_reset();
}

}  // namespace
