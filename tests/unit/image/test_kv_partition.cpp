/*
 * Tests GenerateKVFile, which builds the kv partition image from the kv items of config.yaml. The
 * image is sized in sectors of the flash storage and stored as the member "kv", and the package is
 * then parsed again. Each case imports a fresh directory holding only config.yaml, then generates
 * and checks the console output, the member bytes and the refusals.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include "image/image_package.h"
#include "image/kv_partition.h"
#include "image/package_import.h"
#include "package_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string config(const std::string& flash, const std::string& kv_size, const std::string& kv_items)
{
    // The kv items go between the flash line and the partitions; an empty string leaves them out.
    return "chip: c\nflash: " + flash + "\n" + kv_items +
           "partitions:\n  - {name: boot, address: 0x10000000, size: 0x1000}\n"
           "  - {name: kv, address: 0x10010000, size: " + kv_size + "}\n";
}

// A storage with 4096-byte sectors, used as the kv block size.
const std::string SPINOR_4K = "{sector: 4096, size: 0x100000, base_address: 0x10000000}";
const std::string ITEMS = "kv:\n  - ab: \"x\"\n  - level: 50\n  - name: \"zx\"\n";

}  // namespace

class KvPartitionTest : public PackageTest {
protected:
    // GenerateKVFile on a package made from `yaml`; its console output.
    std::string generate(ImagePackage& package, const std::string& yaml, bool& ok)
    {
        // The directory is cleared so a file from an earlier case is not imported again.
        fs::remove_all(path("src"));
        write("src/config.yaml", yaml);
        bool imported = false;
        std::string out = console([&] { imported = importFiles(package, {path("src")}); });
        EXPECT_TRUE(imported) << out;
        return console([&] { ok = GenerateKVFile(package); });
    }
};

TEST_F(KvPartitionTest, BlocksAreSectorsOfTheFirstStorage)
{
    // 0x3800 is three and a half sectors, and still gives a member of 0x3000 bytes: only whole
    // sectors are used.
    for (const char* size : {"0x3000", "0x3800"}) {
        ImagePackage package;
        bool ok = false;
        std::string out = generate(package, config(SPINOR_4K, size, ITEMS), ok);
        ASSERT_TRUE(ok) << out;
        EXPECT_NE(out.find("Generate kv default value."), std::string::npos);
        EXPECT_NE(out.find("Generate kv data successd."), std::string::npos);
        Bytes kv;
        ASSERT_TRUE(package.getFile("kv", kv));
        ASSERT_EQ(kv.size(), 0x3000u) << size;
        // Key "ab", a NUL, then header bytes, "=", the value "x", and a 4-byte length field: the
        // first record as KvStore RecordLayout lays it out.
        EXPECT_EQ(Bytes(kv.begin(), kv.begin() + 12), (Bytes{'a', 'b', 0, 1, 8, 1, '=', 'x', 8, 0, 0, 0}));
        // level = 50 as a little-endian int after "ab"; "name" after that.
        EXPECT_EQ(Bytes(kv.begin() + 16, kv.begin() + 22), (Bytes{'l', 'e', 'v', 'e', 'l', 0}));
        // 0x32 is 50, the value of level.
        EXPECT_EQ(Bytes(kv.begin() + 26, kv.begin() + 30), (Bytes{0x32, 0, 0, 0}));
        // All three items fit in the first sector; everything after it stays erased as 0xFF.
        EXPECT_TRUE(std::all_of(kv.begin() + 0x1000, kv.end(), [](uint8_t b) { return b == 0xFF; }));
        // The package was parsed again: the partition now has the member as its image.
        PartitionInfo part;
        ASSERT_TRUE(package.getPartition("kv", part));
        ASSERT_TRUE(part.has_image());
        EXPECT_EQ(part.bytes.size(), 0x3000u);
    }
}

TEST_F(KvPartitionTest, Refusals)
{
    struct Case {
        std::string yaml;
        std::string message;
    } cases[] = {
        {config(SPINOR_4K, "0x1000", ITEMS), "kv partition size invalid."},
        {config(SPINOR_4K, "0x100000", ITEMS), "kv partition size invalid."},  // 256 sectors
        {config("{size: 0x100000, base_address: 0x10000000}", "0x3000", ITEMS), "kv partition size invalid."},
        {config("{sector: 0x10000, size: 0x1000000, base_address: 0x10000000}", "0x30000", ITEMS),
         "kv partition size invalid."},
        {config(SPINOR_4K, "0x3000", ""), "There is no kv default value to generate."},
        {"chip: c\n" + ITEMS + "partitions:\n  - {name: boot, address: 0x10000000, size: 0x1000}\n",
         "There is no kv default value to generate."},
        {config(SPINOR_4K, "0x3000", "kv:\n  - empty: \"\"\n"), "set key:empty failed.\n"},
        {config(SPINOR_4K, "0x3000", "kv:\n  - " + std::string(64, 'k') + ": 1\n"), "Generate kv data failed."},
    };
    for (const Case& c : cases) {
        ImagePackage package;
        bool ok = true;
        std::string out = generate(package, c.yaml, ok);
        EXPECT_FALSE(ok) << c.yaml;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.yaml << "\n" << out;
        // A refused generation adds no kv member to the package.
        EXPECT_EQ(files_of(package).count("kv"), 0u) << "the file map stays unchanged";
    }
}
