// The OTA generation's predicates and its choice of output name; whole updates are
// checked end to end with their peers (tests/e2e/test_diff_fota.py).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/image_package.h"
#include "ota/ota_update.h"
#include "security/security_state.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

namespace {

// Partitions app (DIFF), res (FULL), misc and imtb on one NOR flash; `extra` lines
// are added to the partition list.
std::string config(const std::string& extra = "")
{
    // imtb and misc use special partition names. app and res are marked DIFF and FULL. The extra
    // text is appended after the misc line.
    return "chip: zx7200\n"
           "mtb_version: 4\n"
           "storages:\n"
           "  - { name: spinor, sector: 4096, size: 0x100000, base_address: 0 }\n"
           "partitions:\n"
           "  - { name: imtb, address: 0, size: 0x2000, file: imtb }\n"
           "  - { name: app, address: 0x2000, size: 0x10000, file: app.bin, update: DIFF }\n"
           "  - { name: res, address: 0x12000, size: 0x10000, file: res.bin, update: FULL }\n"
           "  - { name: misc, address: 0x22000, size: 0x20000, file: misc.bin }\n" +
           extra;
}

class OtaUpdate : public ScratchTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. Then the security state is reset, so keys or settings
        // from an earlier test do not carry over.
        ScratchTest::SetUp();
        reset_security_state();
    }

    // A package of `config_text` with the given members.
    static void fill(ImagePackage& pkg, const std::string& config_text, const FileMap& files)
    {
        pkg.setFile("config.yaml", bytes_of(config_text));
        for (const auto& f : files) pkg.setFile(f.first, f.second);
        // A failing parseConfig ends only this helper. The calling test goes on with a partly
        // filled package.
        ASSERT_TRUE(pkg.parseConfig(true));
    }

    static FileMap members()
    {
        // Each image has its own seed. The identical case relies on two calls returning equal
        // images.
        return {{"app.bin", random_bytes(3000, 1)}, {"res.bin", random_bytes(2000, 2)},
                {"misc.bin", random_bytes(100, 3)}, {"imtb", random_bytes(200, 4)}};
    }
};

TEST_F(OtaUpdate, SpecialPartitionNamesCompareExactly)
{
    // Names are compared exactly: a changed case, a prefix such as k, or an extra character such
    // as imtb0 or kpa are all rejected.
    for (const char* name : {"imtb", "bmtb", "otp", "misc", "kp"}) EXPECT_TRUE(checkIsSpecialPartitionName(name));
    for (const char* name : {"", "app", "imtb0", "Misc", "k", "kpa"}) EXPECT_FALSE(checkIsSpecialPartitionName(name));
}

TEST_F(OtaUpdate, ImagesSameUnlessACommonOrdinaryImageChanged)
{
    struct Case {
        const char* what;
        std::string new_config;
        std::function<void(FileMap&)> change;
        bool same;
    };
    // Only a changed byte or size in an ordinary image both packages have counts as a difference.
    // Changes to special images (misc, imtb), an emptied new image, and a partition the old
    // package lacks all count as the same.
    const std::vector<Case> cases = {
        {"identical", config(), [](FileMap&) {}, true},
        {"a byte differs", config(), [](FileMap& m) { m["res.bin"][1999] ^= 1; }, false},
        {"a size differs", config(), [](FileMap& m) { m["app.bin"].push_back(0); }, false},
        {"special images differ", config(),
         [](FileMap& m) {
             m["misc.bin"][0] ^= 1;
             m["imtb"][0] ^= 1;
         },
         true},
        {"a new image is empty", config(), [](FileMap& m) { m["app.bin"].clear(); }, true},
        {"a partition the old package lacks", config("  - { name: extra, address: 0x42000, size: 0x1000, file: x.bin }\n"),
         [](FileMap& m) { m["x.bin"] = random_bytes(10, 9); }, true},
    };
    for (const Case& c : cases) {
        ImagePackage old_pkg, new_pkg;
        fill(old_pkg, config(), members());
        FileMap changed = members();
        c.change(changed);
        fill(new_pkg, c.new_config, changed);
        // The old package is compared with the new package's partition list.
        EXPECT_EQ(checkIsAllImagesSame(old_pkg, new_pkg.getPartitions()), c.same) << c.what;
    }

    // An image only the new package has is a change.
    ImagePackage old_pkg, new_pkg;
    FileMap without_app = members();
    without_app.erase("app.bin");
    fill(old_pkg, config(), without_app);
    fill(new_pkg, config(), members());
    // Here app.bin is missing from the old package, and that counts as a change.
    EXPECT_FALSE(checkIsAllImagesSame(old_pkg, new_pkg.getPartitions()));
}

TEST_F(OtaUpdate, DefaultOutputNameIsWrittenBack)
{
    ImagePackage old_pkg, new_pkg;
    fill(old_pkg, config(), members());
    fill(new_pkg, config(), members());
    ASSERT_TRUE(new_pkg.SaveZipFile(path("new.zip"), ""));
    sign_key_t key{};
    ota_file_request_t request;
    request.new_package_path = path("new.zip");
    request.version_text = "1";
    request.key_entry = &key;
    request.inputs = {path("new.zip")};
    // Identical packages stop after the name is chosen, before anything is written.
    std::string printed = console([&] { EXPECT_EQ(GenerateOTAFile(old_pkg, request), kOtaNothingToUpdate); });
    EXPECT_EQ(request.output_name, "fota.bin");
    EXPECT_NE(printed.find("All common partition images are the same."), std::string::npos) << printed;

    request.output_name = path("a/b/u.bin");
    console([&] { EXPECT_EQ(GenerateOTAFile(old_pkg, request), kOtaNothingToUpdate); });
    // A given name in nested directories creates a/b. The file itself is never written, because
    // there is nothing to update.
    EXPECT_TRUE(exists("a/b"));
    EXPECT_FALSE(exists("a/b/u.bin"));
}

}  // namespace
