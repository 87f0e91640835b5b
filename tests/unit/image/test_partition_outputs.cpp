/*
 * Builds packages from a config.yaml and member files, then checks what they export: the
 * whole-flash binary, per-partition and total Intel HEX files, the members the package stores, and
 * single-partition exports. HEX output is read back with srec_cat and objcopy and compared with
 * the members, while at() builds the expected flash image by overlaying members at their offsets.
 * The key partitions kp and otp join the totals only when asked, and eMMC boot areas stay out of
 * them.
 */
#include <filesystem>
#include <map>
#include <string>

#include "image/image_package.h"
#include "image/package_import.h"
#include "image/partition_export.h"
#include "image/whole_flash_image.h"
#include "package_fixture.h"

namespace fs = std::filesystem;

namespace {

// Two SPI NOR flashes; the partitions are listed out of address order on purpose.
const std::string TWO_FLASHES = "chip: c\n"
                                "flash:\n"
                                "  - {sector: 4096, size: 0x100000, base_address: 0x10000000}\n"
                                "  - {sector: 4096, size: 0x100000, base_address: 0x20000000}\n"
                                "partitions:\n"
                                "  - {name: prim, address: 0x10008000, size: 0x1000}\n"
                                "  - {name: boot, address: 0x10001000, size: 0x1000}\n"
                                "  - {name: kp,   address: 0x10000000, size: 0x100}\n"
                                "  - {name: otp,  address: 0x10000800, size: 0x100}\n"
                                "  - {name: data, address: 0x20000000, size: 0x1000, flash: 1}\n"
                                "  - {name: lfs,  address: 0x10010000, size: 0x1000}\n";

}  // namespace

class PartitionOutputsTest : public PackageTest {
protected:
    // A package made from config.yaml and member files.
    void load(ImagePackage& package, const std::string& config, const std::map<std::string, Bytes>& files)
    {
        // Clearing src keeps an earlier load's members out of this import, since load can run more
        // than once in a test.
        fs::remove_all(path("src"));
        write("src/config.yaml", config);
        for (const auto& f : files) write("src/" + f.first, f.second);
        bool imported = false;
        // The import's console output is printed only if the import fails.
        std::string out = console([&] { imported = importFiles(package, {path("src")}); });
        ASSERT_TRUE(imported) << out;
    }

    std::map<std::string, Bytes> two_flash_files()
    {
        // lfs gets no member, so it must be left out of every output.
        return {{"prim", random_bytes(0x300, 1)}, {"boot", random_bytes(0x200, 2)}, {"kp", random_bytes(0x40, 3)},
                {"otp", random_bytes(0x20, 4)},   {"data", random_bytes(0x10, 5)}};
    }

    // srec_cat reading [from, to) of a HEX file, holes filled with 0xFF, as a binary file.
    static std::string crop(const std::string& hex, uint32_t from, uint32_t to, const std::string& out,
                            bool fill = true)
    {
        // Crops the HEX file to [from, to), optionally fills holes with 0xFF, then shifts the data
        // down so that from lands at offset 0; without filling, a range with no data gives an
        // empty file.
        std::string range = std::to_string(from) + " " + std::to_string(to);
        return "srec_cat " + hex + " -Intel -crop " + range + (fill ? " -fill 0xFF " + range : "") + " -offset -" +
               std::to_string(from) + " -o " + out + " -Binary";
    }

    // Grows the image with 0xFF as needed and copies part in at offset: at(Bytes(), 0x7000, prim)
    // gives 0x7000 bytes of 0xFF and then prim's 0x300 bytes.
    static Bytes at(Bytes image, size_t offset, const Bytes& part)
    {
        if (image.size() < offset + part.size()) image.resize(offset + part.size(), 0xFF);
        std::copy(part.begin(), part.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        return image;
    }
};

TEST_F(PartitionOutputsTest, WholeFlashImagePlacesPartitionsAtTheirAddresses)
{
    ImagePackage package;
    auto files = two_flash_files();
    load(package, TWO_FLASHES, files);
    Bytes bin;
    ASSERT_TRUE(generateAllBin(package, {false}, bin));
    // From boot (offset 0x1000) to the end of prim; data lies on the second flash.
    EXPECT_EQ(bin, at(at(Bytes(), 0, files["boot"]), 0x7000, files["prim"]));

    Bytes with_keys;
    ASSERT_TRUE(generateAllBin(package, {true}, with_keys));
    // With keys included, the image starts at the flash base: kp at 0, otp at 0x800, boot at
    // 0x1000, prim at 0x8000, for 0x8300 bytes.
    Bytes expected = at(at(at(at(Bytes(), 0, files["kp"]), 0x800, files["otp"]), 0x1000, files["boot"]), 0x8000,
                        files["prim"]);
    EXPECT_EQ(with_keys, expected);
}

TEST_F(PartitionOutputsTest, WholeFlashImageRefusals)
{
    struct Case {
        std::string config;
        std::map<std::string, Bytes> files;
        std::string message;
    } cases[] = {
        {"chip: c\nflash: {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
         "partitions:\n  - {name: a, address: 0x0F000000, size: 0x100}\n",
         {{"a", random_bytes(4, 1)}},
         "flash base address error!"},
        // Larger than the first storage: the partition is only checked against its own.
        {"chip: c\nflash:\n  - {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
         "  - {sector: 4096, size: 0x4000, base_address: 0x10000000}\n"
         "partitions:\n  - {name: a, address: 0x10002000, size: 0x100}\n",
         {{"a", random_bytes(4, 1)}},
         "Generate total_image.bin failed."},
        {"chip: c\nflash: {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
         "partitions:\n  - {name: a, address: 0x10000000, size: 0x100}\n",
         {},
         "Generate total_image.bin failed."},
        // A compressed partition's member may be larger than the partition until it is signed.
        {"chip: c\nflash: {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
         "partitions:\n  - {name: a, address: 0x10000000, size: 0x100, compress: true}\n"
         "  - {name: b, address: 0x10000100, size: 0x100}\n",
         {{"a", random_bytes(0x200, 1)}, {"b", random_bytes(0x10, 2)}},
         "The images of [a] and [b] overlap; total_image.bin can't hold both."},
        {"chip: c\nflash: {sector: 4096, size: 0, base_address: 0x10000000}\n"
         "partitions:\n  - {name: a, address: 0x10000000, size: 0}\n",
         {},
         "The first storage has no size; total_image.bin can't be made."},
    };
    for (const Case& c : cases) {
        ImagePackage package;
        load(package, c.config, c.files);
        Bytes bin;
        bool ok = true;
        std::string out = console([&] { ok = generateAllBin(package, {false}, bin); });
        EXPECT_FALSE(ok) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(PartitionOutputsTest, ExportAllAsHexWithTotals)
{
    ImagePackage package;
    auto files = two_flash_files();
    load(package, TWO_FLASHES, files);
    ASSERT_TRUE(ExportAllFiles(package, {path("out/deep"), true, true, true}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path("out/deep"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // lfs has no member, so no lfs.hex is written.
    EXPECT_EQ(names, (std::vector<std::string>{"boot.hex", "data.hex", "kp.hex", "otp.hex", "prim.hex",
                                               "total_image.bin", "total_image.hex"}));
    for (const char* name : {"boot", "data", "kp", "otp", "prim"}) {
        // objcopy writes binary starting from the file's lowest address, so each result should
        // equal its member.
        run(std::string("objcopy -I ihex -O binary out/deep/") + name + ".hex " + name + ".bin");
        EXPECT_EQ(read(std::string(name) + ".bin"), files[name]) << name;
    }
    // The total HEX holds the second flash too; cut to the first, it is the whole-flash image.
    Bytes bin = read("out/deep/total_image.bin");
    // 0x8300 means the key partitions are included, because the image starts at the flash base.
    EXPECT_EQ(bin.size(), 0x8300u);
    run(crop("out/deep/total_image.hex", 0x10000000, 0x10008300, "first.bin"));
    EXPECT_EQ(read("first.bin"), bin);
    // The second flash's data partition is read back from its own address range.
    run(crop("out/deep/total_image.hex", 0x20000000, 0x20000010, "data.bin"));
    EXPECT_EQ(read("data.bin"), files["data"]);
}

TEST_F(PartitionOutputsTest, ExportLeavesKeysOutOfTotalsUnlessAsked)
{
    ImagePackage package;
    auto files = two_flash_files();
    load(package, TWO_FLASHES, files);
    ASSERT_TRUE(ExportAllFiles(package, {path("raw"), false, true, false}));
    // Without HEX, each partition is written under its own name with no extension.
    for (const char* name : {"boot", "data", "kp", "otp", "prim"}) EXPECT_EQ(read(std::string("raw/") + name), files[name]);
    EXPECT_FALSE(fs::exists(path("raw/total_image.hex")));
    EXPECT_EQ(read("raw/total_image.bin"), at(at(Bytes(), 0, files["boot"]), 0x7000, files["prim"]));

    ASSERT_TRUE(ExportAllFiles(package, {path("hex"), true, false, false}));
    EXPECT_FALSE(fs::exists(path("hex/total_image.bin")));
    // Cropped without fill, the range holding kp and otp comes back empty, which shows they are
    // absent from the HEX file.
    run(crop("hex/total_image.hex", 0x10000000, 0x10001000, "keys.bin", false));
    EXPECT_TRUE(read("keys.bin").empty());
    run(crop("hex/total_image.hex", 0x10001000, 0x10008300, "total.bin"));
    EXPECT_EQ(read("total.bin"), at(at(Bytes(), 0, files["boot"]), 0x7000, files["prim"]));
}

TEST_F(PartitionOutputsTest, EmmcBootAreasStayOutOfTheTotals)
{
    ImagePackage package;
    std::string config = "chip: c\nstorages:\n"
                         "  - {name: emmc_user, block: 512, size: 0x100000, base_address: 0}\n"
                         "  - {name: emmc_boot1, block: 512, size: 0x10000, base_address: 0}\n"
                         "partitions:\n"
                         "  - {name: boot, address: 0, size: 0x1000, index: 1}\n"
                         "  - {name: prim, address: 0x1000, size: 0x1000, index: 0}\n";
    load(package, config, {{"boot", random_bytes(0x10, 1)}, {"prim", random_bytes(0x10, 2)}});
    ASSERT_TRUE(ExportAllFiles(package, {path("out"), true, true, false}));
    EXPECT_TRUE(fs::exists(path("out/boot.hex")));
    run("objcopy -I ihex -O binary out/total_image.hex total.bin");
    // The boot area's partition is left out, so the total holds only prim's 16 bytes, read from
    // its lowest address at 0x1000.
    EXPECT_EQ(read("total.bin"), random_bytes(0x10, 2));
    EXPECT_EQ(read("out/total_image.bin"), random_bytes(0x10, 2));
}

TEST_F(PartitionOutputsTest, OutputMembers)
{
    ImagePackage package;
    auto files = two_flash_files();
    load(package, TWO_FLASHES, files);
    ASSERT_TRUE(GenerateOutputFiles(package, {true, true}));
    std::vector<std::string> members;
    for (const auto& f : files_of(package)) members.push_back(f.first);
    // files_of lists the members in sorted order.
    EXPECT_EQ(members, (std::vector<std::string>{"boot", "config.yaml", "data", "hex/boot.hex", "hex/data.hex",
                                                 "hex/kp.hex", "hex/otp.hex", "hex/prim.hex", "hex/total_image.hex",
                                                 "kp", "otp", "prim", "total_image.bin"}));
    Bytes bin;
    ASSERT_TRUE(package.getFile("total_image.bin", bin));
    EXPECT_EQ(bin, at(at(Bytes(), 0, files["boot"]), 0x7000, files["prim"]));
    Bytes hex;
    ASSERT_TRUE(package.getFile("hex/total_image.hex", hex));
    write("total.hex", hex);
    run(crop("total.hex", 0x10000000, 0x10001000, "keys.bin", false));
    EXPECT_TRUE(read("keys.bin").empty()) << "kp and otp are left out";
    run(crop("total.hex", 0x10001000, 0x10008300, "total.bin"));
    EXPECT_EQ(read("total.bin"), bin);
    // No temporary HEX directory is left in the working directory.
    EXPECT_FALSE(fs::exists(".generate_hex_file_tmp_dir"));

    ImagePackage only_bin;
    load(only_bin, TWO_FLASHES, files);
    ASSERT_TRUE(GenerateOutputFiles(only_bin, {false, true}));
    EXPECT_EQ(files_of(only_bin).count("hex/boot.hex"), 0u);
    EXPECT_EQ(files_of(only_bin).count("total_image.bin"), 1u);
}

TEST_F(PartitionOutputsTest, ExportOnePartition)
{
    ImagePackage package;
    auto files = two_flash_files();
    load(package, TWO_FLASHES, files);
    // The parent directories a/b are created as needed.
    ASSERT_TRUE(exportPartition(package, {"prim", path("a/b/prim.img"), false}));
    EXPECT_EQ(read("a/b/prim.img"), files["prim"]);
    // With HEX chosen, ".hex" is appended to the path and no plain file is written.
    ASSERT_TRUE(exportPartition(package, {"prim", path("x/prim"), true}));
    EXPECT_FALSE(fs::exists(path("x/prim")));
    Bytes hex = read("x/prim.hex");
    // The first record is an extended linear address of 0x1000, the upper 16 bits of prim's
    // address 0x10008000.
    EXPECT_EQ(std::string(hex.begin(), hex.begin() + 15), ":020000041000EA");
    run("srec_cat x/prim.hex -Intel -offset -0x10008000 -o prim.bin -Binary");
    EXPECT_EQ(read("prim.bin"), files["prim"]);

    struct Case {
        std::string name;
        std::string path;
        std::string message;
    } cases[] = {
        {"prim", path("dir") + "/", "please input the <filename>."},
        {"lfs", path("lfs.bin"), "There is no image of partition [lfs] in the package."},
        {"Prim", path("p.bin"), "There is no image of partition [Prim] in the package."},
    };
    for (const Case& c : cases) {
        bool ok = true;
        std::string out = console([&] { ok = exportPartition(package, {c.name, c.path, false}); });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}
