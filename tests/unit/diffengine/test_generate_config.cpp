// Budget checks and adjustments of a generation, the piece limit of diff_create,
// the mode bits and what prints at which log level.
#include <gtest/gtest.h>

#include "diff_test_util.h"
#include "diffengine/diff_generate.h"

namespace {

class GenerateConfig : public DiffEngineTest {};

// The fields go in the order mode, sector, flash_buf, ram; verify mode is the default.
diff_settings_t settings(uint64_t ram, uint64_t flash_buf, uint16_t sector, int32_t mode = kModeVerify)
{
    return diff_settings_t{mode, sector, flash_buf, ram, 0};
}

TEST_F(GenerateConfig, SectorMustBe128TimesAPowerOfTwo)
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

TEST_F(GenerateConfig, RamBudgetAndImageLimits)
{
    g_diff_engine.log_switch = 1;
    // 50 KB of RAM is enough for 4096-byte pieces; 16 KB is refused, and the printed text names
    // 17408 bytes.
    diff_settings_t st = settings(50 * 1024, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), 0);
    st = settings(16 * 1024, 4096, 4096);
    testing::internal::CaptureStdout();
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("consult larger than:17408 Bytes"), std::string::npos);
    // 524288000 bytes is the largest RAM budget accepted; one byte more is refused.
    st = settings(524288000, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), 0);
    st = settings(524288001, 4096, 4096);
    EXPECT_EQ(diff_config_check(&st, 100000, 100000), -1);
    st = settings(50 * 1024, 4096, 4096);
    // The message marks the first size as the new image's, and 4096 is a single piece, so it is
    // refused.
    EXPECT_EQ(diff_config_check(&st, 4096, 100000), -1) << "the new image must be longer than a piece";
    // The size limit lies between 52428799 and 52428800 bytes; the last line applies it to the
    // second size.
    EXPECT_EQ(diff_config_check(&st, 52428799, 52428799), 0);
    EXPECT_EQ(diff_config_check(&st, 100000, 52428800), -1);
}

TEST_F(GenerateConfig, PrepareRoundsToTheSectorAndSmartModePicksFromTheSize)
{
    // 5120 bytes round up to the next whole 4096-byte sector, 8192.
    diff_settings_t st = settings(50 * 1024, 5 * 1024, 4096);
    EXPECT_EQ(diff_config_prepare(&st, 100000, 100000), 0);
    EXPECT_EQ(st.flash_buf, 8192u);
    st = settings(50 * 1024, 4096, 4096, kModeSmart | kModeVerify);
    // With 1 MiB images, smart mode picks 12288 bytes, three sectors, and then drops its own bit
    // from the mode.
    EXPECT_EQ(diff_config_prepare(&st, 1 << 20, 1 << 20), 0);
    EXPECT_EQ(st.flash_buf, 12288u);
    EXPECT_EQ(st.mode, kModeVerify) << "smart bit cleared in the settings";
    st = settings(50 * 1024, 4096, 4096, kModeSmart);
    // Smart mode keeps one 4096-byte sector for 100-byte images.
    EXPECT_EQ(diff_config_prepare(&st, 100, 100), 0);
    EXPECT_EQ(st.flash_buf, 4096u);
    st = settings(50 * 1024, 4096, 0);
    EXPECT_EQ(diff_config_prepare(&st, 100000, 100000), -1) << "zero sector refused before any division";
}

TEST_F(GenerateConfig, PieceHelpersAndModeBits)
{
    // With 51200 bytes and 4096-byte pieces: 50176 / 9011 gives quotient 5 and remainder 5121.
    EXPECT_EQ(get_piece_max_ram_buf(50 * 1024, 4096).quot, (51200u - 1024) / 9011);
    EXPECT_EQ(get_piece_max_ram_buf(50 * 1024, 4096).rem, (51200u - 1024) % 9011);
    // For 2200 the limit falls between 1000, which fits, and 1001, which does not.
    EXPECT_EQ(diff_fits_ram(1000, 2200), 0);
    EXPECT_EQ(diff_fits_ram(1001, 2200), -1);
    // The digits read as binary: "010" is 2 and "1010" is 10.
    EXPECT_EQ(diff_parse_mode("010"), 2);
    EXPECT_EQ(diff_parse_mode("1010"), 10);
    EXPECT_EQ(diff_parse_mode(""), 0);
    EXPECT_EQ(diff_parse_mode("100000000000000000000000000000000010"), 2) << "long texts keep their low 32 bits";
    EXPECT_EQ(diff_parse_mode("1/"), 1) << "characters are not validated";
}

struct create_case_t {
    // want_err is 0 when a context is expected, 13 for too many pieces and -1 for a flash_buf out
    // of range.
    int new_len, flash_kb, double_control, want_err;
};

TEST_F(GenerateConfig, CreateRefusesTooManyPieces)
{
    // At 4 KB pieces, 200 KiB is 50 pieces, the limit, and 201 KiB is 51. With double_control 1
    // the limit is 127, so 508 KiB passes and 509 KiB (128 pieces) fails. Both 0 and 70000 fall
    // outside 1 to 65535.
    const create_case_t cases[] = {
        {200 * 1024, 4, 0, 0}, {201 * 1024, 4, 0, 13}, {201 * 1024, 4, 1, 0}, {508 * 1024, 4, 1, 0},
        {509 * 1024, 4, 1, 13}, {1000, 0, 0, -1}, {1000, 70000, 0, -1},
    };
    bytes_t img(600 * 1024);
    for (const create_case_t& c : cases) {
        // 99 matches no case, so each path must set err itself.
        int err = 99;
        testing::internal::CaptureStdout();
        // All three images come from one zeroed 600 KiB buffer; only the new length changes
        // between cases.
        diff_ctx_t* ctx = diff_create(img.data(), 1000, img.data(), c.new_len, img.data(), 50, c.flash_kb, 4096, "010",
                                      c.double_control, &err);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.want_err) << c.new_len;
        EXPECT_EQ(ctx != nullptr, c.want_err == 0);
        if (c.want_err == 13) {
            EXPECT_NE(out.find(c.double_control ? "max_piece_num:127" : "piece_num:51, max_piece_num:50"),
                      std::string::npos);
        }
        // This also runs with a null context after each refusal.
        diff_free(ctx);
    }
    EXPECT_EQ(diff_run(nullptr, nullptr), -1);
}

TEST_F(GenerateConfig, TestModeEndsWithoutVerifying)
{
    bytes_t old_img = firmware_like(50000, 1), new_img = old_img;
    new_img[100] ^= 1;
    diff_param_t p = device_param();
    // "1010" turns on test mode, bit 0x8, so generation ends with -1 before the verify step.
    p.diff_mode = "1010";
    int rc = 0;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, p, &rc);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out.find("start diff verify!"), std::string::npos);
}

TEST_F(GenerateConfig, LogLevelZeroPrintsOnlyTheUntaggedLines)
{
    bytes_t old_img = firmware_like(50000, 2), new_img = old_img;
    new_img[5000] ^= 1;
    int rc = 0;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, device_param(), &rc);
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    // At level 0 only these three untagged lines appear, in this order.
    EXPECT_EQ(quiet,
              "ram_buf:50 KB, flash_buf:4 KB, flash_sector:4096 BYTES, diff_mode:010, double_control_enable:0\n"
              "start diff verify!\nverify ok!\n");
    // At level 3 the tagged, coloured lines appear as well.
    g_log_level = 3;
    testing::internal::CaptureStdout();
    make_patch(old_img, new_img, device_param(), &rc);
    std::string loud = testing::internal::GetCapturedStdout();
    EXPECT_NE(loud.find("\033[40;33mZVDIFFV2 I \033[0m**********************diff succeed"), std::string::npos);
}

TEST_F(GenerateConfig, SmartModeSaysWhenItCannotMakeAPatch)
{
    // 500000 bytes: smart mode picks 8192-byte pieces, 62 of them, more than 50.
    bytes_t old_img = firmware_like(500000, 3), new_img = old_img;
    new_img[7] ^= 1;
    diff_param_t p = device_param();
    // "011" differs from the default "010" only in its last digit, which turns smart mode on;
    // smart mode then replaces the 16 KB flash_buf with its own choice.
    p.diff_mode = "011";
    p.flash_buf = 16;
    bytes_t out(new_img.size());
    int size = 0;
    Status st = diff_make_patch(old_img.data(), static_cast<int>(old_img.size()), new_img.data(),
                                static_cast<int>(new_img.size()), out.data(), p, &size);
    EXPECT_EQ(st.code, kDiffErrNoFit);
    // 500000 / 8192 is 61 pieces with 288 bytes left over, so 62 pieces are needed, against a
    // limit of 50.
    EXPECT_EQ(st.reason, "smart mode made no patch for a new image of 500000 bytes: it chose flash_buf 8192 bytes, "
                         "62 pieces (at most 50), ram_buf 51200 bytes; set flash_buf and ram_buf yourself");
}

// What the user reads when the engine refuses its settings or its images.
TEST_F(GenerateConfig, RefusalsSayWhy)
{
    const bytes_t small = firmware_like(3000, 4), big = firmware_like(60000, 5);
    // Unrelated random bytes cannot give a patch smaller than the larger image.
    const bytes_t noise_a = random_bytes(100000, 7), noise_b = random_bytes(100000, 8);
    bytes_t edited = big;
    edited[100] ^= 1;
    // The zero-sector case uses a default diff_param_t; its message shows defaults of 4 KB
    // flash_buf and 50 KB ram_buf. In the piece case, 201 KiB at 4 KB makes 51 pieces, while 5 KB
    // gives ceil(205824 / 5120) = 41, within 50.
    struct {
        const char* name;
        const bytes_t& old_img;
        const bytes_t& new_img;
        diff_param_t param;
        int code;
        const char* reason;
    } cases[] = {
        {"image not longer than a piece", small, small, device_param(), kDiffFail,
         "the new image of 3000 bytes must be longer than flash_buf (4096 bytes)"},
        {"sector", big, big, [] { diff_param_t p = device_param(); p.flash_sector = 384; return p; }(), kDiffFail,
         "flash_sector 384 is not a sector size (128 x 2^n bytes)"},
        {"ram", big, big, [] { diff_param_t p = device_param(); p.ram_buf = 16; return p; }(), kDiffFail,
         "ram_buf of 16384 bytes is too small for flash_buf 4096 bytes: it needs 18227"},
        {"zero sector", big, big, diff_param_t{}, kDiffFail,
         "flash_sector (0 bytes), flash_buf (4096 bytes) and ram_buf (51200 bytes) must not be zero"},
        {"flash_buf out of range", big, big, [] { diff_param_t p = device_param(); p.flash_buf = 0; return p; }(),
         kDiffFail, "flash_buf:0 KB is out of range (1 to 65535)"},
        {"too many pieces", small, firmware_like(201 * 1024, 6), device_param(), kDiffErrPieces,
         "the new image needs 51 pieces of 4 KB, more than 50: flash_buf must grow to at least 5 KB (or set "
         "double_control to 1)"},
        {"mode digits", big, big, [] { diff_param_t p = device_param(); p.diff_mode = "012"; return p; }(), kDiffFail,
         "diff_mode \"012\" must be 1 to 4 binary digits, one per mode"},
        {"more digits than modes", big, big, [] { diff_param_t p = device_param(); p.diff_mode = "00010"; return p; }(),
         kDiffFail, "diff_mode \"00010\" must be 1 to 4 binary digits, one per mode"},
        {"no mode digits", big, big, [] { diff_param_t p = device_param(); p.diff_mode = ""; return p; }(), kDiffFail,
         "diff_mode \"\" must be 1 to 4 binary digits, one per mode"},
        {"no fit", noise_a, noise_b, device_param(), kDiffErrNoFit,
         "the patch would not be smaller than the larger image: the images differ too much for a differential patch"},
        {"test mode", big, edited, [] { diff_param_t p = device_param(); p.diff_mode = "1010"; return p; }(),
         kDiffFail, "test mode (diff_mode bit 0x8) makes no patch"},
    };
    for (const auto& c : cases) {
        // The buffer is sized as in make_patch: one byte past the larger image.
        bytes_t out(std::max(c.old_img.size(), c.new_img.size()) + 1);
        int size = 0;
        testing::internal::CaptureStdout();
        Status st = diff_make_patch(c.old_img.data(), static_cast<int>(c.old_img.size()), c.new_img.data(),
                                    static_cast<int>(c.new_img.size()), out.data(), c.param, &size);
        // The output is read only to end the capture; just the returned status is checked.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(st.code, c.code) << c.name;
        EXPECT_EQ(st.reason, c.reason) << c.name;
    }
}

// The one-call form and the create, run and free steps make the same patch.
TEST_F(GenerateConfig, StepsAndOneCallAgree)
{
    bytes_t old_img = firmware_like(80000, 10), new_img = old_img;
    // Forty inserted bytes shift everything after offset 3000, so the patch has to follow moved
    // data.
    new_img.insert(new_img.begin() + 3000, 40, 0x11);
    int rc = 0;
    const bytes_t one_call = make_patch(old_img, new_img, device_param(), &rc);
    ASSERT_EQ(rc, kDiffOk);
    bytes_t out(new_img.size() + 1);
    int err = 0, size = 0;
    diff_ctx_t* ctx = diff_create(old_img.data(), static_cast<int>(old_img.size()), new_img.data(),
                                  static_cast<int>(new_img.size()), out.data(), 50, 4, 4096, "010", 0, &err);
    ASSERT_EQ(err, kDiffOk);
    EXPECT_EQ(diff_run(ctx, &size), kDiffOk);
    diff_free(ctx);
    // size is the patch length the run reported; the rest of the buffer is dropped before
    // comparing.
    out.resize(static_cast<size_t>(size));
    EXPECT_EQ(out, one_call);
}

}  // namespace
