// DiffConfig: settings from a diff configuration file or a package, result codes,
// and the file operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/host_files.h"
#include "diffengine/engine_state.h"
#include "image/image_package.h"
#include "ota/diff_config.h"
#include "unit/support/scratch.h"

namespace fs = std::filesystem;

namespace {

class DiffConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The diff engine's state is reset so that each test starts from the same engine state.
        // The double_control test resets it again between making a patch and applying it.
        diff_engine_reset();
        old_cwd_ = fs::current_path();
        // Every test runs inside its own scratch directory, so relative names such as
        // "delta.patch" and "out/p/x.patch" are created there. TearDown moves back to old_cwd_.
        fs::current_path(dir_.path());
        // The fixed seed makes the old image the same bytes on every run.
        std::mt19937 rng(5);
        old_.resize(60000);
        // Inside each stretch of 251 bytes, positions 0..199 get a random value from 0 to 15 and
        // positions 200..250 are zero. For example, i=450 gives 450%251=199, which is random, and
        // i=451 gives 200, which is zero.
        for (size_t i = 0; i < old_.size(); ++i) old_[i] = static_cast<char>(i % 251 < 200 ? rng() % 16 : 0);
        new_ = old_;
        // The new image is the old one with 100 'x' bytes inserted at offset 7000. That makes
        // 60100 bytes against 60000, the sizes EngineResultsMapToTheirCodes passes to diffBuffers.
        new_.insert(new_.begin() + 7000, 100, 'x');
        write("old.bin", old_);
        write("new.bin", new_);
    }
    void TearDown() override
    {
        fs::current_path(old_cwd_);
    }
    void write(const std::string& name, const std::vector<char>& data)
    {
        // The file is written in binary mode and truncated, so char data with zero bytes is
        // written exactly.
        std::ofstream(name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    void write_text(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
    // The package holds only config.yaml. A failing ASSERT_TRUE here returns from this helper
    // only, and the calling test goes on.
    void make_package(const std::string& name, const std::string& config)
    {
        ImagePackage pkg;
        pkg.setFile("config.yaml", std::vector<uint8_t>(config.begin(), config.end()));
        ASSERT_TRUE(pkg.SaveZipFile(name, ""));
    }
    // Whether settings are loaded shows in what an operation answers: only an object
    // without them says so before it looks at its files.
    static bool loaded(DiffConfig& cfg)
    {
        // All three names are "missing". A loaded object fails here on its files, with a reason
        // other than the not-loaded one.
        return cfg.testPatch("missing", "missing", "missing").reason != "no diff parameters are loaded";
    }
    std::vector<char> read(const std::string& name)
    {
        // The bytes are turned into chars so that the result compares directly with old_ and new_.
        std::vector<uint8_t> bytes;
        ReadFileToVector(name, bytes);
        return std::vector<char>(bytes.begin(), bytes.end());
    }

    // The directory belongs to the fixture, so it still exists after TearDown has left it.
    TempDir dir_;
    fs::path old_cwd_;
    std::vector<char> old_, new_;
};

// All five keys are given. diff_mode is quoted so that YAML reads it as the text 010 and not as a
// number.
const char kFull[] = "ram_buf: 64\nflash_buf: 8\nflash_sector: 4096\ndiff_mode: \"010\"\ndouble_control: 0\n";

TEST_F(DiffConfigTest, ConfigFileMakesAppliesAndTestsAPatch)
{
    write_text("diffconfig.yaml", kFull);
    DiffConfig cfg;
    ASSERT_TRUE(cfg.loadDiffParams("diffconfig.yaml").ok());
    ASSERT_TRUE(loaded(cfg));
    std::string out;
    ASSERT_TRUE(cfg.diffFiles("old.bin", "new.bin", out).ok());
    // out is passed in empty and written back with the name the patch got.
    EXPECT_EQ(out, "delta.patch") << "an empty output path becomes the default name";
    std::string nested = "out/p/x.patch";
    // The directories out/p do not exist yet. The patch must still be written, and with the same
    // bytes as delta.patch.
    ASSERT_TRUE(cfg.diffFiles("old.bin", "new.bin", nested).ok());
    EXPECT_EQ(read("out/p/x.patch"), read("delta.patch"));
    EXPECT_TRUE(cfg.patchFile("old.bin", "delta.patch", "rebuilt.bin").ok());
    EXPECT_EQ(read("rebuilt.bin"), new_);
    EXPECT_TRUE(cfg.testPatch("old.bin", "new.bin", "delta.patch").ok());
    // Swapping old and new must make the test fail against the same patch.
    EXPECT_FALSE(cfg.testPatch("new.bin", "old.bin", "delta.patch").ok());
    // After clear(), every operation answers kDiffConfigFail with the not-loaded reason before it
    // touches any file.
    cfg.clear();
    EXPECT_FALSE(loaded(cfg));
    std::string again;
    const Status not_loaded = cfg.diffFiles("old.bin", "new.bin", again);
    EXPECT_EQ(not_loaded.code, kDiffConfigFail);
    EXPECT_EQ(not_loaded.reason, "no diff parameters are loaded");
    EXPECT_FALSE(cfg.patchFile("old.bin", "delta.patch", "x.bin").ok());
}

TEST_F(DiffConfigTest, MissingKeysTakeTheirDefaultsAndBadValuesAreNoConfiguration)
{
    write_text("short.yaml", "flash_sector: 4096\n");
    DiffConfig cfg;
    cfg.loadDiffParams("short.yaml");
    ASSERT_TRUE(loaded(cfg));
    testing::internal::CaptureStdout();
    std::string out = "p.patch";
    EXPECT_TRUE(cfg.diffFiles("old.bin", "new.bin", out).ok());
    // Only flash_sector is given here. The printed line shows the defaults of the other keys:
    // ram_buf 50 KB, flash_buf 4 KB, diff_mode 010 and double_control 0.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ram_buf:50 KB, flash_buf:4 KB, flash_sector:4096 BYTES, "
                                                          "diff_mode:010, double_control_enable:0"),
              std::string::npos);

    write_text("bad.yaml", "ram_buf: lots\nflash_sector: 4096\n");
    testing::internal::CaptureStdout();
    // A bad value fails the whole load. It also drops the settings short.yaml loaded before, as
    // the loaded check after it shows.
    Status st = cfg.loadDiffParams("bad.yaml");
    // The captured output is thrown away only to keep the test's output quiet.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(loaded(cfg));
    EXPECT_EQ(st.reason, "no diff parameters could be read from bad.yaml: `ram_buf`: \"lots\" is not a number");
    st = cfg.loadDiffParams("no-such-file.yaml");
    EXPECT_FALSE(loaded(cfg));
    EXPECT_EQ(st.reason, "no diff parameters could be read from no-such-file.yaml");
    // A directory is neither a configuration nor a package.
    fs::create_directory("conf.d");
    // The reason is the same as for a missing file.
    st = cfg.loadDiffParams("conf.d");
    EXPECT_FALSE(loaded(cfg));
    EXPECT_EQ(st.reason, "no diff parameters could be read from conf.d");
    write_text("empty.yaml", "");
    // An empty file still counts as loaded, with the defaults for every key.
    cfg.loadDiffParams("empty.yaml");
    EXPECT_TRUE(loaded(cfg));
}

// A diff configuration file is read as config.yaml is: a key given twice is refused (other
// readers keep the last), a key the file does not know is told and left out.
TEST_F(DiffConfigTest, RepeatedKeysAreRefusedAndUnknownKeysTold)
{
    // Each case gives a file text, the expected reason (empty when the load must succeed), the
    // warnings expected on stdout, and ram_buf when loaded.
    struct Case {
        const char* text;
        const char* reason;  // empty: loaded
        std::string told;    // the yellow lines
        int ram_buf;
    } cases[] = {
        {"ram_buf: 64\nflash_sector: 4096\nram_buf: 32\n",
         "no diff parameters could be read from dc.yaml: line 3: the key `ram_buf` is given twice in one map "
         "(first in line 1)",
         "", 0},
        {"flash_sector: 4096\n'flash_sector': 512\n",
         "no diff parameters could be read from dc.yaml: line 2: the key `flash_sector` is given twice in one map "
         "(first in line 1)",
         "", 0},
        {"ram_bfu: 64\nflash_sector: 4096\nnote: {by: me}\n", "",
         "dc.yaml line 1: unknown key `ram_bfu` at the top level, ignored.\n"
         "dc.yaml line 3: unknown key `note` at the top level, ignored.\n",
         50},
        {"ram_buf: 64\nflash_sector: 4096\n", "", "", 64},
    };
    for (const Case& c : cases) {
        write_text("dc.yaml", c.text);
        DiffConfig cfg;
        testing::internal::CaptureStdout();
        Status st = cfg.loadDiffParams("dc.yaml");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(st.reason, c.reason) << c.text;
        // The reason's first character is checked for '\0', which tests for the empty reason,
        // meaning the load must succeed.
        EXPECT_EQ(loaded(cfg), *c.reason == '\0') << c.text;
        // params() is checked only when the load succeeded. In the misspelt-key case ram_buf stays
        // at its default of 50.
        if (st) {
            EXPECT_EQ(cfg.params().ram_buf, c.ram_buf) << c.text;
        }
        std::string told;
        const std::string yellow = "\033[40;33m";
        // Each warning is the text between a colour start sequence and the next reset, collected
        // one per line. Searching again from at + 1 moves past the current match.
        for (size_t at = out.find(yellow); at != std::string::npos; at = out.find(yellow, at + 1))
            told += out.substr(at + yellow.size(), out.find("\033[0m", at) - at - yellow.size()) + "\n";
        EXPECT_EQ(told, c.told) << c.text << out;
    }
}

TEST_F(DiffConfigTest, PackageStandsInForTheConfigurationFile)
{
    // In a package the settings sit under the diff map of config.yaml, beside other top-level keys
    // such as chip.
    make_package("image.zip", std::string("chip: x\ndiff:\n") + "  ram_buf: 64\n  flash_buf: 8\n  flash_sector: 4096\n"
                                                               "  diff_mode: \"010\"\n  double_control: 0\n");
    DiffConfig cfg;
    EXPECT_TRUE(cfg.loadDiffParams("image.zip").ok());
    EXPECT_TRUE(loaded(cfg));
    EXPECT_EQ(cfg.params().flash_buf, 8);

    make_package("partial.zip",
                 "chip: x\ndiff:\n  ram_buf: 64\n  flash_buf: 8\n  flash_sector: 4096\n  diff_mode: \"010\"\n");
    // In a package a missing key (double_control here) is refused. This differs from a
    // configuration file, where missing keys take their defaults.
    Status st = cfg.loadDiffParams("partial.zip");
    EXPECT_EQ(st.reason, "[ERROR]diff parameters maybe missing...");
    EXPECT_FALSE(loaded(cfg));

    make_package("nodiff.zip", "chip: x\n");
    st = cfg.loadDiffParams("nodiff.zip");
    EXPECT_FALSE(loaded(cfg));
    // A config.yaml without a diff map gives the same reason as an unreadable file.
    EXPECT_EQ(st.reason, "no diff parameters could be read from nodiff.zip");
}

TEST_F(DiffConfigTest, EngineResultsMapToTheirCodes)
{
    DiffConfig cfg;
    std::vector<char> out(300 * 1024);
    int len = 0;
    // Without settings, diffBuffers fails before it looks at the buffers.
    EXPECT_EQ(cfg.diffBuffers(old_.data(), 1000, new_.data(), 2000, out.data(), &len).code, kDiffConfigFail)
        << "not loaded";

    diff_param_t p;
    p.flash_sector = 4096;
    // initFromPackage takes settings straight from a diff_param_t. Only flash_sector is set here.
    cfg.initFromPackage(p);
    std::vector<char> big(201 * 1024, 1);
    // A 201 KB new image against a 1000-byte old one is answered with kDiffConfigTooManyPieces.
    EXPECT_EQ(cfg.diffBuffers(old_.data(), 1000, big.data(), static_cast<int>(big.size()), out.data(), &len).code,
              kDiffConfigTooManyPieces);

    std::mt19937 rng(9);
    // Two unrelated random buffers of 100000 bytes each give kDiffConfigNoFit.
    std::vector<char> noise_a(100000), noise_b(100000);
    for (auto& c : noise_a) c = static_cast<char>(rng());
    for (auto& c : noise_b) c = static_cast<char>(rng());
    EXPECT_EQ(cfg.diffBuffers(noise_a.data(), 100000, noise_b.data(), 100000, out.data(), &len).code, kDiffConfigNoFit);

    p.flash_sector = 384;
    cfg.initFromPackage(p);
    const Status refused = cfg.diffBuffers(old_.data(), 60000, new_.data(), 60100, out.data(), &len);
    EXPECT_EQ(refused.code, kDiffConfigFail);
    // 384 is 128 × 3, so it is refused. 4096, which is 128 × 2^5, is accepted a few lines below.
    EXPECT_EQ(refused.reason, "flash_sector 384 is not a sector size (128 x 2^n bytes)");

    p.flash_sector = 4096;
    cfg.initFromPackage(p);
    // len is cleared so that the check sees only what this call wrote.
    len = 0;
    EXPECT_TRUE(cfg.diffBuffers(old_.data(), 60000, new_.data(), 60100, out.data(), &len).ok());
    EXPECT_GT(len, 38);
}

TEST_F(DiffConfigTest, DoubleControlPatchesApplyWithTheirOwnLimits)
{
    // 60 pieces of 4 KB: only possible with double_control, and applied with it too.
    std::vector<char> old_img(240000), new_img;
    for (size_t i = 0; i < old_img.size(); ++i) old_img[i] = static_cast<char>((i * 7) % 253);
    new_img = old_img;
    new_img.insert(new_img.begin() + 1000, 10, 'y');
    write("o.bin", old_img);
    write("n.bin", new_img);
    // The settings turn on double_control, with ram_buf 100 and flash_buf 4.
    write_text("dc.yaml", "ram_buf: 100\nflash_buf: 4\nflash_sector: 4096\ndouble_control: 1\n");
    DiffConfig cfg;
    cfg.loadDiffParams("dc.yaml");
    std::string out = "dc.patch";
    ASSERT_TRUE(cfg.diffFiles("o.bin", "n.bin", out).ok());
    // After the reset, applying the patch can rest only on cfg's settings and the patch file.
    diff_engine_reset();  // as in a later run of the tool
    EXPECT_TRUE(cfg.patchFile("o.bin", "dc.patch", "r.bin").ok());
    EXPECT_EQ(read("r.bin"), new_img);
}

}  // namespace
