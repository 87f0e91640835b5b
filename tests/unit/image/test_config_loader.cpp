/*
 * Tests how ImagePackage::parseConfig turns a config.yaml member into the package model: chip,
 * mtb_version, diff settings, pkeys, OTP entries, kv items, storages and partitions. Small helpers
 * build YAML text around a fixed storage header, run a parse while capturing console output, and
 * decode the kv partition that GenerateKVFile produces. Failing cases check the exact message line
 * and that a failed parse leaves no partitions behind. Passing cases check defaults, number bases,
 * storage selection, key lookup, OTP digests computed by openssl, warnings about unknown keys, and
 * exports at the top of the 32-bit address range.
 */
#include <cstring>
#include <fstream>
#include <sstream>

#include "image/image_package.h"
#include "image/kv_partition.h"
#include "image/kv_store.h"
#include "image/manifest_tables.h"
#include "image/package_import.h"
#include "image/partition_export.h"
#include "package_fixture.h"

namespace {

const std::string STORAGE = "storages:\n  - {name: spinor, sector: 4096, size: 0x800000, base_address: 0x10000000}\n";
const std::string HEAD = "chip: zx7200\nmtb_version: 4\n" + STORAGE;
// 256 hex characters, the length the RSA1024 pkey check asks for. Each pair is the byte 0xaa.
const std::string RSA1024_HEX(256, 'a');

// Console output of one parse of `yaml` with the members `files`; `ok` receives its result.
std::string parse(ImagePackage& package, const std::string& yaml, bool& ok,
                  const std::map<std::string, Bytes>& files = {})
{
    package.setFile("config.yaml", bytes_of(yaml));
    // config.yaml is set before the extra members, so a member of that name in files would replace
    // the YAML. parseConfig runs inside console so its output is captured.
    for (const auto& f : files) package.setFile(f.first, f.second);
    return console([&] { ok = package.parseConfig(true); });
}

std::string partitions(const std::string& lines)
{
    return HEAD + "partitions:\n" + lines;
}

std::string many_partitions(int n)
{
    // Builds n entries p0..p(n-1), each 0x100 bytes long and placed back to back from 0x10000000
    // so none overlap. For example, p2 is at 0x10000200.
    std::string lines;
    for (int i = 0; i < n; ++i) {
        char line[96];
        snprintf(line, sizeof line, "  - {name: p%d, address: 0x%x, size: 0x100}\n", i, 0x10000000 + i * 0x100);
        lines += line;
    }
    return partitions(lines);
}

// config.yaml whose key `l<n>` is a list of two aliases of `l<n-1>`, for n up to `levels`:
// 2^levels maps to whoever follows every alias.
std::string doubling_aliases(int levels)
{
    std::string yaml = "chip: c\nl0: &l0 {a: 1}\n";
    for (int n = 1; n < levels; ++n) {
        const std::string before = "l" + std::to_string(n - 1);
        yaml += "l" + std::to_string(n) + ": &l" + std::to_string(n) + " [*" + before + ", *" + before + "]\n";
    }
    return yaml;
}

// The items of the kv partition GenerateKVFile makes of the package's kv items, in the
// store's order: key and value bytes.
std::vector<std::pair<std::string, std::string>> kv_partition_of(ImagePackage& package, uint32_t block_size)
{
    std::vector<std::pair<std::string, std::string>> items;
    bool generated = false;
    // GenerateKVFile writes the kv partition image as the package member kv. Its result and output
    // are checked before that member is read.
    std::string out = console([&] { generated = GenerateKVFile(package); });
    EXPECT_TRUE(generated) << out;
    Bytes image;
    if (!generated || !package.getFile("kv", image)) return items;
    kv_store_t kv;
    // The block count is the image size divided by block_size, rounded down. kv_init returns 0
    // when the image parses as a store.
    EXPECT_EQ(kv_init(&kv, image.data(), static_cast<uint32_t>(image.size() / block_size), block_size), 0);
    for (uint32_t b = 0; b < kv.blocks.size(); ++b) {
        const uint8_t* block = image.data() + kv.blocks[b].base;
        kv_item_info_t item;
        // Walks the items of block b from offset 0 and stops when kv_parse_item fails or item.next
        // does not move forward, so a zero-length item cannot loop forever. Key and value offsets
        // are relative to the block's base.
        for (uint32_t pos = 0; kv_parse_item(&kv, b, pos, &item) == 0 && item.next > pos; pos = item.next) {
            items.emplace_back(std::string(block + item.start, block + item.start + item.key_len),
                               std::string(block + item.value, block + item.value + item.value_len));
        }
    }
    return items;
}

// The refusal of a partition on storage `number`, which the package does not have.
std::string no_storage(int number, size_t storages)
{
    // Reproduces the refusal text exactly, wording included, so it can be found in the output as a
    // substring.
    return "partitions:flash: " + std::to_string(number) + " is wrong, must less than " + std::to_string(storages);
}

void expect_diff(const diff_param_t& got, const diff_param_t& want)
{
    EXPECT_EQ(got.ram_buf, want.ram_buf);
    EXPECT_EQ(got.flash_buf, want.flash_buf);
    EXPECT_EQ(got.flash_sector, want.flash_sector);
    EXPECT_EQ(got.diff_mode, want.diff_mode);
    EXPECT_EQ(got.double_control, want.double_control);
}

}  // namespace

// Adds nothing to PackageTest; it only names this suite.
class ConfigLoaderTest : public PackageTest {};

TEST_F(ConfigLoaderTest, BrokenConfigurationsFailWithTheirMessage)
{
    // 0x2000 is 8192 bytes, more than the 0x1000 of the boot partition or storage in the cases
    // that use it.
    const std::map<std::string, Bytes> boot8k = {{"boot", random_bytes(0x2000, 1)}};
    struct Case {
        // Each case is a YAML text, the message line it must print, and any extra package members,
        // none by default.
        Case(std::string y, std::string m, std::map<std::string, Bytes> f = {})
            : yaml(std::move(y)), message(std::move(m)), files(std::move(f))
        {
        }
        std::string yaml;
        std::string message;  // a line of the output; empty: no message at all
        std::map<std::string, Bytes> files;
    } cases[] = {
        {"mtb_version: 4\n", ""},
        {"chip: {a: 1}\n", "config.yaml: `chip` must be a single value"},
        {HEAD + "pkey:\n  - {type: RSA1024, data: " + RSA1024_HEX + "}\n", "miss `name` segmemnt in `pkey` part"},
        {HEAD + "pkey:\n  - {name: k1, data: " + RSA1024_HEX + "}\n", "miss `type` segmemnt in `pkey` part"},
        {HEAD + "pkey:\n  - {name: k1, type: RSA1024}\n", "miss `data` segmemnt in `pkey` part"},
        {HEAD + "pkey:\n  - {name: k1, type: RSA1024, data: " + std::string(254, 'a') + "}\n",
         "[k1] data size is wrong.maybe [256]"},
        {HEAD + "pkey:\n  - {name: k1, type: RSA1024, data: " + std::string(256, 'z') + "}\n",
         "[k1] data size is wrong.maybe [256]"},
        {HEAD + "pkey:\n  - {name: k1, type: RSA2048, data: " + std::string(4000, 'a') + "}\n",
         "[k1] data size is wrong.maybe [512]"},
        {HEAD + "pkey:\n  - {name: k1, type: ECC256, data: " + std::string(128, 'a') + "}\n",
         "[k1] data size is wrong.maybe [0]"},
        {HEAD + "otp:\n  - {type: SHA1}\n", "miss `name` segmemnt in `otp` part"},
        {HEAD + "otp:\n  - {name: def_otp}\n", "miss `type` segmemnt in `otp` part"},
        {HEAD + "otp:\n  - {name: r, type: RSA1024}\n", "miss `data` segmemnt in `otp` part, name[r]"},
        {HEAD + "otp:\n  - {name: p, type: POINT}\n", "miss `data` segmemnt in `otp` part, name[p]"},
        {HEAD + "otp:\n  - {name: x, type: SHA-1}\n", "Unknown `type` [SHA-1] in `otp` part, name[x]"},
        {HEAD + "otp:\n  - {name: r, type: RSA1024, data: " + std::string(64, 'b') + "}\n",
         "`otp` entry [r] of type RSA1024 needs 128 data bytes, it has 32."},
        {HEAD + "otp:\n  - {name: p, type: POINT, data: 0011}\n", "`otp` entry [p] of type POINT needs 4 data bytes, it has 2."},
        {HEAD + "otp:\n  - {name: nokey, type: SHA1}\n", "`otp` entry [nokey] of type SHA1 needs 20 data bytes, it has 0."},
        {"chip: c\nmtb_version: 4\nflash: {size: 0x1000, base_address: 0}\n", "Please add `flash:sector`"},
        {"chip: c\nmtb_version: 4\nflash: [{sector: 4096, size: 1, base_address: 0}, {sector: 4096, base_address: 0}]\n",
         "Please add `flash:size`"},
        {"chip: c\nmtb_version: 4\nflash: {sector: 4096, size: 0x1000}\n", "Please add `flash:base_address`"},
        {"chip: c\nflash: {sector: 4096}\n" + STORAGE, "`flash` and `device` segment can't coexist."},
        {"chip: c\nstorages:\n  - {sector: 4096}\n", "Please add segment `name`"},
        {"chip: c\nstorages:\n  - {name: nand, sector: 4096}\n", "The device name is error."},
        {"chip: c\nstorages:\n  - {name: spinor, block: 64}\n", "Please add segment `sector`"},
        {"chip: c\nstorages:\n  - {name: emmc_user, sector: 512}\n", "Please add segment `block`"},
        {"chip: c\nstorages:\n  - {name: emmc_user, block: 4194304}\n", "Storage [emmc_user]: block 4194304 KB does not fit 32 bits."},
        {"chip: c\nmtb_version: 4\nstorages:\n  - {name: spinor, sector: 4096, base_address: 0}\n", "Please add segment `size`"},
        {"chip: c\nmtb_version: 4\nstorages:\n  - {name: spinor, sector: 4096, size: 8}\n", "Please add segment `base_address`"},
        {"chip: c\nstorages:\n  - {name: spinor, sector: 4096}\n  - {name: sd, block: 512}\n"
         "partitions:\n  - {name: a, address: 0, size: 1}\n",
         "Please add segment `index` in every partition"},
        {"chip: c\npartitions:\n  - {name: a, flash: 1, address: 0, size: 1}\n", "partitions:flash: 1 is wrong, must less than 1"},
        {"chip: c\npartitions:\n  - {name: a, flash: -1, address: 0, size: 1}\n", "partitions:flash: -1 is wrong, must less than 1"},
        {partitions("  - {address: 0, size: 1}\n"), "there is no 'name' segmemnt in line [1]"},
        {partitions("  - just text\n"), "there is no 'name' segmemnt in line [1]"},
        {"chip: c\npkey:\n  - [a]\n", "miss `name` segmemnt in `pkey` part"},
        {partitions("  - {name: a, address: 0, size: 1}\n  - {name: b, size: 1}\n"), "there is no 'address' segmemnt in line [2]"},
        {partitions("  - {name: a, address: 0}\n"), "there is no 'size' segmemnt in line [1]"},
        {partitions("  - {name: app, address: 0, size: 1, update: AB}\n"), "The partition name may be wrong."},
        {partitions("  - {name: a, address: 0, size: 1, car: LZ4}\n"), "Not support compression alogrithm routine for type LZ4"},
        {partitions("  - {name: boot, address: 0, size: 0x1000}\n"),
         "Partition[boot]'s size[4096] is less than binary file size[8192]", boot8k},
        {partitions("  - {name: a, address: 0, size: 1, key: def_otp}\n"), "Please add `digest` field."},
        {partitions("  - {name: a, address: 0, size: 1, key: def_otp, digest: SHA999}\n"), "Partition[a]: unknown digest [SHA999]."},
        {many_partitions(21), "There are more than 20 partitions."},
        {partitions("  - {name: a, address: 0x1G, size: 1}\n"),
         "config.yaml: `address`: \"0x1G\" is not an unsigned number of its size"},
        {partitions("  - {name: a, address: 0x100000000, size: 1}\n"),
         "config.yaml: `address`: \"0x100000000\" is not an unsigned number of its size"},
        {partitions("  - {name: a, address: 0, size: 0x100000000}\n"), "Partition[a]'s size[4294967296] does not fit 32 bits."},
        {partitions("  - {name: a, address: 0, size: 1, verify: maybe}\n"), "config.yaml: `verify`: \"maybe\" is not a truth value"},
        {partitions("  - {name: ../x, address: 0, size: 1}\n"), "The partition name [../x] in line [1] can't be used as a file name."},
        // Partition names become file names of their own when exported.
        {partitions("  - {name: a/b, address: 0, size: 1}\n"), "The partition name [a/b] in line [1] can't be used as a file name."},
        {partitions("  - {name: '.', address: 0, size: 1}\n"), "The partition name [.] in line [1] can't be used as a file name."},
        // A section of another kind than its own is no empty section.
        {HEAD + "partitions: none\n", "`partitions` must be a list."},
        {HEAD + "pkey: {name: k1}\n", "`pkey` must be a list."},
        {HEAD + "otp: root\n", "`otp` must be a list."},
        {HEAD + "kv: {a: 1}\n", "`kv` must be a list."},
        {"chip: c\nstorages: spinor\n", "`storages` must be a list."},
        {HEAD + "diff: [1, 2]\n", "`diff` must be a map."},
        {"chip: c\nflash: 4096\n", "`flash` must be a map or a list."},
        {HEAD + "diff: {diff_mode: '012'}\n",
         "config.yaml: `diff_mode`: \"012\" must be 1 to 4 binary digits, one per mode"},
        // Not even compressed does an image larger than its storage fit it.
        {"chip: c\nstorages:\n  - {name: spinor, sector: 4096, size: 0x1000, base_address: 0}\n"
         "partitions:\n  - {name: boot, address: 0, size: 0x1000, compress: true}\n",
         "Partition[boot]'s file [boot] has 8192 bytes, more than its storage holds (4096).", boot8k},
        {partitions("  - {name: a, file: /etc/passwd, address: 0, size: 1}\n"),
         "The partition file [/etc/passwd] in line [1] can't be used as a file name."},
        {partitions("  - {name: a, file: 'x\\y', address: 0, size: 1}\n"),
         "The partition file [x\\\\y] in line [1] can't be used as a file name."},
        {partitions("  - {name: " + std::string(100, 'n') + ", address: 0, size: 1}\n"),
         "The partition name in line [1] is longer than 99 characters."},
        {partitions("  - {name: boot, address: 0, size: 1}\n  - {name: boot, address: 0x100, size: 1}\n"),
         "There is duplicate name[boot] found in partition."},
        {partitions("  - {name: a, address: 0, size: 0x1001}\n  - {name: b, address: 0x1000, size: 0x1000}\n"),
         "Partition [a] and [b] address are conflict."},
        {"chip: [unclosed\n", "config.yaml: yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        // A key given twice in one map: yaml-cpp reads the first, other readers the last.
        {partitions("  - {name: prim, address: 0, size: 0x2C0000, size: 0x1000}\n"),
         "config.yaml: line 6: the key `size` is given twice in one map (first in line 6)"},
        {partitions("  - {name: a, address: 0, size: 1}\n") + "partitions:\n  - {name: b, address: 0, size: 1}\n",
         "config.yaml: line 7: the key `partitions` is given twice in one map (first in line 5)"},
        {"chip: c\nchip: d\n", "config.yaml: line 2: the key `chip` is given twice in one map (first in line 1)"},
        {"\"chip\": c\nchip: d\n", "config.yaml: line 2: the key `chip` is given twice in one map (first in line 1)"},
        {HEAD + "diff:\n  ram_buf: 64\n  ram_buf: 32\n",
         "config.yaml: line 7: the key `ram_buf` is given twice in one map (first in line 6)"},
        {HEAD + "kv:\n  - {model: a, model: b}\n",
         "config.yaml: line 6: the key `model` is given twice in one map (first in line 6)"},
        {"chip: c\nstorages:\n  - name: spinor\n    sector: 4096\n    sector: 512\n",
         "config.yaml: line 5: the key `sector` is given twice in one map (first in line 4)"},
        // Every map counts, those a section does not read and those behind an alias too.
        {"chip: c\nnotes: {a: 1, b: {x: 1, x: 2}}\n",
         "config.yaml: line 2: the key `x` is given twice in one map (first in line 2)"},
        {"chip: c\nshared: &s [{k: 1, k: 2}]\nagain: *s\n",
         "config.yaml: line 2: the key `k` is given twice in one map (first in line 2)"},
        {"chip: c\n~: 1\n: 2\n", "config.yaml: line 3: the key `~` is given twice in one map (first in line 2)"},
        // A list that holds itself, and aliases that double at every level, are walked
        // through once.
        {"chip: c\nloop: &l [*l, {k: 1, k: 2}]\n",
         "config.yaml: line 2: the key `k` is given twice in one map (first in line 2)"},
        {doubling_aliases(64) + "chip: d\n", "config.yaml: line 66: the key `chip` is given twice in one map (first in line 1)"},
        // What no output can hold: a partition past the 32-bit addresses, a storage whose
        // end does not fit 64 bits.
        {partitions("  - {name: hi, address: 0xFFFFFFFF, size: 0x1000}\n"),
         "Partition[hi] at 0xffffffff with size 0x1000 ends past the 32-bit address space (4 GiB)."},
        {partitions("  - {name: hi, address: 0x80000000, size: 0x80000001}\n"),
         "Partition[hi] at 0x80000000 with size 0x80000001 ends past the 32-bit address space (4 GiB)."},
        {"chip: c\nstorages:\n  - {name: spinor, sector: 4096, size: 0xFFFFFFFFFFFFFFFF, base_address: 0x10000000}\n",
         "Storage [spinor]: base address 0x10000000 and size 0xffffffffffffffff end past the 64-bit address space."},
        {"chip: c\nflash: {sector: 4096, size: 0xFFFFFFFFFFFFFFFF, base_address: 1}\n",
         "`flash`: base address 0x1 and size 0xffffffffffffffff end past the 64-bit address space."},
        {"chip: c\nflash:\n  - {sector: 4096, size: 0x1000, base_address: 0}\n"
         "  - {sector: 4096, size: 0x8000000000000000, base_address: 0x8000000000000000}\n",
         "`flash` 2: base address 0x8000000000000000 and size 0x8000000000000000 end past the 64-bit address space."},
    };
    // Each case gets a fresh package, so a failure cannot be caused by an earlier case.
    for (const Case& c : cases) {
        ImagePackage package;
        // ok starts true, so only a false from parseConfig passes the check.
        bool ok = true;
        std::string out = parse(package, c.yaml, ok, c.files);
        EXPECT_FALSE(ok) << c.yaml;
        // The one case with an empty message has no chip and must fail silently. Any other message
        // must end a line of output; text that follows it on the same line does not match.
        if (c.message.empty())
            EXPECT_EQ(out, "") << c.yaml;
        else
            EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << c.yaml << "\ngot: " << out;
        // Nothing of the failed parse is left for later use.
        EXPECT_TRUE(package.getPartitions().empty());
        // Manifest tables built from the empty partition list hold no table entries and no images
        // of either kind.
        const manifest_tables_t tables(package.getPartitions());
        EXPECT_EQ(tables.table.count, 0u);
        EXPECT_EQ(tables.images.img_num + tables.special_images.img_num, 0u);
    }
}

TEST_F(ConfigLoaderTest, ABrokenImportWritesNoPackage)
{
    // The boot member is 0x20 = 32 bytes, but its partition holds only 0x10 = 16.
    write("in/config.yaml", partitions("  - {name: boot, address: 0, size: 0x10}\n"));
    write("in/boot", random_bytes(0x20, 2));
    ImagePackage package;
    bool imported = true;
    std::string out = console([&] { imported = importFiles(package, {path("in")}); });
    EXPECT_FALSE(imported);
    EXPECT_NE(out.find("Partition[boot]'s size[16] is less than binary file size[32]"), std::string::npos) << out;
    // The package is saved only if the import claims success. The listing then shows that no
    // image.zip appeared beside in.
    if (imported) package.SaveZipFile(path("image.zip"), "");
    EXPECT_EQ(listing(), std::vector<std::string>{"in"});
}

TEST_F(ConfigLoaderTest, MinimalConfigurationGetsTheDefaults)
{
    ImagePackage package;
    bool ok = false;
    // Without mtb_version, diff or storages the parse falls back to defaults: mtb_version 1, diff
    // {50, 4, 0, "010", 0}, key def_otp, and one 0x40000-byte spinor at 0x10000000.
    parse(package, "chip: zx\npartitions:\n  - {name: app, address: 0x10010000, size: 0x1000}\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(package.getChip(), "zx");
    EXPECT_EQ(package.getMtbVersion(), 1);
    expect_diff(package.getDiffParam(), {50, 4, 0, "010", 0});
    EXPECT_EQ(package.getDiffParamKeys(), kNoDiffMap);
    ASSERT_EQ(package.getPartitions().size(), 1u);
    const PartitionInfo& p = package.getPartitions()[0];
    EXPECT_EQ(p.pub_key_name, "def_otp");
    EXPECT_EQ(p.Start, 0x10010000u);
    EXPECT_EQ(p.load_addr, 0x10010000u);
    EXPECT_EQ(p.FileName, "");
    EXPECT_FALSE(p.has_image());
    // The table end is Start plus Size: 0x10010000 + 0x1000 = 0x10011000.
    EXPECT_EQ(manifest_tables_t(package.getPartitions()).table.partitions[0].end, 0x10011000u);
    // The partition is on the default storage...
    const storage_info_t& s = p.storage;
    EXPECT_EQ(s.type, STORAGE_SPINOR);
    EXPECT_EQ(s.base_address, 0x10000000u);
    EXPECT_EQ(s.run_base_address, 0x10000000u);
    EXPECT_EQ(s.size, 0x40000u);
    EXPECT_EQ(s.erase_size, 0u);
    // ...the only one there is.
    std::string out =
        parse(package, "chip: zx\npartitions:\n  - {name: app, flash: 1, address: 0x10010000, size: 0x1000}\n", ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(no_storage(1, 1)), std::string::npos) << out;

    // Sections written without a value are empty.
    parse(package, "chip: zx\ndiff:\npkey:\notp:\nkv:\nstorages:\npartitions:\n", ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(package.getPartitions().empty());
    EXPECT_TRUE(package.getOtpItems().empty());
}

TEST_F(ConfigLoaderTest, NumbersInEveryBase)
{
    struct Case {
        const char* address;
        uint32_t start;
    } cases[] = {{"0x10010000", 0x10010000}, {"268500992", 0x10010000}, {"010", 8}, {"0XFFFFFFFF", 0xFFFFFFFF}};
    for (const Case& c : cases) {
        ImagePackage package;
        bool ok = false;
        parse(package, partitions(std::string("  - {name: a, size: 1, address: ") + c.address + "}\n"), ok);
        ASSERT_TRUE(ok) << c.address;
        EXPECT_EQ(package.getPartitions()[0].Start, c.start) << c.address;
        // The end is compared as 64 bits. 0xFFFFFFFF + 1 = 0x100000000 ends exactly at 4 GiB and
        // is accepted, whereas size 0x1000 at the same address is refused in the broken list.
        EXPECT_EQ(manifest_tables_t(package.getPartitions()).table.partitions[0].end, uint64_t{c.start} + 1)
            << c.address;
    }
}

TEST_F(ConfigLoaderTest, PartitionFieldsAndImages)
{
    ImagePackage package;
    bool ok = false;
    // boot takes its bytes from the member named in file:. imtb and prim take the member of their
    // own name. bmtb has no member at all.
    std::map<std::string, Bytes> files = {{"boot.bin", random_bytes(100, 1)}, {"imtb", random_bytes(64, 2)}, {"prim", random_bytes(300, 3)}};
    // The update values FULL, diff and ab map to their modes. An unrecognized value such as
    // sometimes is left unset instead of failing the parse.
    std::string out = parse(
        package,
        partitions("  - {name: boot, file: boot.bin, address: 0x10000000, size: 0x1000, load_addr: 0x20000000, verify: yes,"
                   " update: FULL, car: xz, preload_size: 0x40}\n"
                   "  - {name: imtb, address: 0x10001000, size: 0x2000}\n"
                   "  - {name: bmtb, address: 0x10003000, size: 0x1000}\n"
                   "  - {name: prim, address: 0x10004000, size: 0x100, compress: true, update: diff}\n"
                   "  - {name: appa, address: 0x10005000, size: 0x100, update: ab}\n"
                   "  - {name: lfs, address: 0x10006000, size: 0x100, update: sometimes}\n"),
        ok, files);
    ASSERT_TRUE(ok) << out;
    const auto& parts = package.getPartitions();
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].FileName, "boot.bin");
    EXPECT_EQ(parts[0].load_addr, 0x20000000u);
    EXPECT_EQ(parts[0].preload_size, 0x40u);
    EXPECT_TRUE(parts[0].verify);
    EXPECT_EQ(parts[0].update, UPDATE_FULL);
    EXPECT_EQ(parts[0].car, CAR_XZ);
    ASSERT_TRUE(parts[0].has_image());
    EXPECT_EQ(viewed(parts[0].bytes), files["boot.bin"]);
    // The manifest writers see boot's image under the partition's name, imtb's in the
    // table of the manifest partitions, and none of bmtb.
    manifest_tables_t tables(parts);
    // viewImages lets the table entries point at the partitions' bytes. Those pointers are checked
    // just below.
    ASSERT_TRUE(tables.viewImages(parts));
    ASSERT_NE(tables.table.partitions[0].img, nullptr);
    EXPECT_STREQ(tables.table.partitions[0].img->name, "boot");
    ASSERT_EQ(tables.special_images.img_num, 1u);
    EXPECT_STREQ(tables.special_images.items[0].name, "imtb");
    const img_item_t& imtb = tables.special_images.items[0];
    EXPECT_EQ(Bytes(imtb.data, imtb.data + imtb.size), files["imtb"]);
    EXPECT_FALSE(parts[2].has_image());
    EXPECT_EQ(tables.table.partitions[2].img, nullptr);
    EXPECT_EQ(parts[2].FileName, "");
    // prim is compressed on signing, so it may be smaller than its member.
    EXPECT_TRUE(parts[3].compress);
    EXPECT_EQ(parts[3].update, UPDATE_DIFF);
    EXPECT_EQ(parts[4].update, UPDATE_AB);
    EXPECT_EQ(parts[5].update, UPDATE_UNSET);
    // The ordinary images are boot and prim. imtb is counted among the special images instead.
    EXPECT_EQ(tables.images.img_num, 2u);
    EXPECT_EQ(parts[0].storage.index, 0u);
    // erase_size comes from the sector 4096 of the HEAD storage.
    EXPECT_EQ(parts[0].storage.erase_size, 4096u);
}

TEST_F(ConfigLoaderTest, StorageListRules)
{
    ImagePackage package;
    bool ok = false;
    // Four storages at indexes 0..3, with emmc_user listed twice. Partitions below choose one by
    // index.
    const std::string storages = "chip: c\nmtb_version: 4\nstorages:\n"
                                 "  - {name: emmc_user, block: 512, size: 0x1000000, base_address: 0}\n"
                                 "  - {name: emmc_boot1, block: 4, size: 0x100000, base_address: 0, hot_plug: on}\n"
                                 "  - {name: emmc_user, block: 512, size: 0x1000000, base_address: 0x1000000,"
                                 " run_base_address: 0x80000000}\n"
                                 "  - {name: eflash, sector: 512, size: 0x10000, base_address: 0x0}\n";
    std::string out = parse(package,
                            storages +
                            "partitions:\n"
                            "  - {name: a, index: 2, address: 0, size: 0x1000}\n"
                            "  - {name: b, index: 0, address: 0, size: 0x1000}\n"
                            "  - {name: c, index: 1, address: 0, size: 0x1000}\n"
                            "  - {name: d, index: 3, address: 0, size: 0x1000}\n",
                            ok);
    ASSERT_TRUE(ok) << out;
    // The storages as the partitions on them see them.
    const auto& parts = package.getPartitions();
    ASSERT_EQ(parts.size(), 4u);
    // Reordered by storage index: b is on 0, c on 1, a on 2 and d on 3.
    const storage_info_t s[] = {parts[1].storage, parts[2].storage, parts[0].storage, parts[3].storage};
    EXPECT_EQ(s[0].type, STORAGE_EMMC);
    EXPECT_EQ(s[0].area, EMMC_AREA_USER);
    // For eMMC the erase size is block in KB: 512 * 1024. The same rule makes block 4194304 in the
    // broken list equal 2^32 and overflow.
    EXPECT_EQ(s[0].erase_size, 512u * 1024);
    EXPECT_EQ(s[0].instance, 0);
    EXPECT_EQ(s[1].area, EMMC_AREA_BOOT1);
    EXPECT_EQ(s[1].hot_plug, 1);
    EXPECT_EQ(s[1].instance, 0);
    // Repeats of a storage name count up their instance: the second emmc_user is instance 1.
    // emmc_boot1 keeps 0 because its name is first seen there.
    EXPECT_EQ(s[2].instance, 1);
    EXPECT_EQ(s[2].run_base_address, 0x80000000u);
    EXPECT_STREQ(s[2].name, "emmc_user");
    EXPECT_EQ(s[3].type, STORAGE_EFLASH);
    EXPECT_EQ(s[3].erase_size, 512u);
    // eflash gives no run_base_address, so its base address 0 is used.
    EXPECT_EQ(s[3].run_base_address, 0u);
    EXPECT_EQ(parts[0].storage.index, 2u);
    EXPECT_EQ(parts[0].storage.run_base_address, 0x80000000u);
    EXPECT_EQ(parts[1].storage.index, 0u);
    // There are four storages.
    ImagePackage fifth;
    // index 4 is one past the four storages.
    out = parse(fifth, storages + "partitions:\n  - {name: a, index: 4, address: 0, size: 0x1000}\n", ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(no_storage(4, 4)), std::string::npos) << out;

    // With one listed storage neither `index` nor `flash` of a partition is read.
    ImagePackage single;
    // Both index 7 and flash 3 are out of range, yet the parse passes because neither is read.
    out = parse(single, partitions("  - {name: a, index: 7, flash: 3, address: 0, size: 1}\n"), ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(single.getPartitions()[0].storage.index, 0u);

    // A flash list numbers its storages by position; partitions pick one with `flash`.
    ImagePackage flash;
    // The second flash entry, index 1, gives the partition sector 512 and base 0x20000000.
    out = parse(flash,
                "chip: c\nflash:\n  - {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
                "  - {sector: 512, size: 0x2000, base_address: 0x20000000}\n"
                "partitions:\n  - {name: a, flash: 1, address: 0x20000000, size: 0x100}\n",
                ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(flash.getPartitions()[0].storage.index, 1u);
    EXPECT_EQ(flash.getPartitions()[0].storage.erase_size, 512u);
    EXPECT_EQ(flash.getPartitions()[0].storage.base_address, 0x20000000u);
    out = parse(flash,
                "chip: c\nflash:\n  - {sector: 4096, size: 0x1000, base_address: 0x10000000}\n"
                "  - {sector: 512, size: 0x2000, base_address: 0x20000000}\n"
                "partitions:\n  - {name: a, flash: 2, address: 0x20000000, size: 0x100}\n",
                ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(no_storage(2, 2)), std::string::npos) << out;
}

TEST_F(ConfigLoaderTest, KvAndDiffSettings)
{
    ImagePackage package;
    bool ok = false;
    // The kv list holds two maps and a plain text entry. The text entry contributes no item, which
    // leaves three.
    parse(package,
          "chip: c\ndiff: {ram_buf: 64, flash_buf: 8, flash_sector: 0x1000, diff_mode: '101', double_control: 1}\n"
          "kv:\n  - {quoted: \"123\", plain: 123}\n  - just text\n  - {empty: }\n"
          "flash: {sector: 4096, size: 0x100000, base_address: 0x10000000}\n"
          "partitions:\n  - {name: kv, address: 0x10010000, size: 0x2000}\n",
          ok);
    ASSERT_TRUE(ok);
    // A quoted value is stored as its text, any other as a little-endian integer; an
    // empty one is 0.
    const auto kv = kv_partition_of(package, 4096);
    ASSERT_EQ(kv.size(), 3u);
    EXPECT_EQ(kv[0].first, "quoted");
    EXPECT_EQ(kv[0].second, "123");
    EXPECT_EQ(kv[1].first, "plain");
    // The unquoted 123 is 0x7b, stored as 4 little-endian bytes.
    EXPECT_EQ(kv[1].second, std::string("\x7b\0\0\0", 4));
    EXPECT_EQ(kv[2].first, "empty");
    EXPECT_EQ(kv[2].second, std::string(4, '\0'));
    expect_diff(package.getDiffParam(), {64, 8, 4096, "101", 1});
    EXPECT_EQ(package.getDiffParamKeys(), kAllDiffKeys);
}

TEST_F(ConfigLoaderTest, PkeysOtpEntriesAndPartitionKeys)
{
    std::string modulus2048;
    // 256 pairs of "c3" make 512 hex characters, or 256 key bytes of 0xc3, the RSA2048 length.
    for (int i = 0; i < 256; ++i) modulus2048 += "c3";
    // The pkey longkey1xyz, the OTP entry longkey1 and the partition key longkey1extra all reach
    // the same key once names are cut to 8 characters.
    std::string yaml = HEAD +
                       "pkey:\n  - {name: longkey1xyz, type: RSA2048, data: " + modulus2048 + "}\n"
                       "  - {name: def_otp, type: RSA1024, data: " + RSA1024_HEX + "}\n"
                       "otp:\n  - {name: def_otp, type: SHA1}\n  - {name: def_otp, type: SHA256}\n"
                       "  - {name: longkey1, type: SHA512}\n"
                       "  - {name: rk, type: RSA1024, data: " + RSA1024_HEX + "}\n"
                       "  - {name: pt, type: POINT, data: 50000000}\n"
                       "  - {name: ec, type: ECC256, data: " + std::string(128, 'e') + "}\n"
                       "partitions:\n  - {name: a, address: 0, size: 1, key: longkey1extra, digest: SHA256}\n"
                       "  - {name: pkey, address: 0x10001000, size: 0x1000}\n";
    ImagePackage package;
    bool ok = false;
    std::string out = parse(package, yaml, ok);
    ASSERT_TRUE(ok) << out;

    sign_key_t* builtin = nullptr;
    sign_key_t* longkey = nullptr;
    ASSERT_TRUE(package.findKey("def_otp", &builtin));
    ASSERT_TRUE(package.findKey("longkey1", &longkey));
    // Besides the built-in key the list holds longkey1 alone: the pkey named def_otp
    // leaves the built-in key as it is.
    const Bytes listed = pkey_partition_of(package);
    // The total leaves room for one 256-byte key only, so the pkey named def_otp adds no entry.
    ASSERT_EQ(listed.size(), 8u + 12 + 256);
    EXPECT_EQ(std::string(listed.begin() + 8, listed.begin() + 16), "longkey1");
    EXPECT_STREQ(longkey->name, "longkey1");
    EXPECT_EQ(longkey->signature_type, 2);
    EXPECT_EQ(longkey->public_key_len, 256u);
    EXPECT_EQ(longkey->public_key[0], 0xc3);
    EXPECT_EQ(longkey->digest_type, 4) << "the partition's key name is cut to 8 characters for the lookup";
    EXPECT_EQ(package.getPartitions()[0].pub_key_name, "longkey1");
    EXPECT_EQ(builtin->public_key_len, 128u);
    // RSA1024_HEX would make the first byte 0xaa, so the built-in key was not overwritten.
    EXPECT_NE(builtin->public_key[0], 0xaa);

    // Hash entries hold the digest of the named key's public key, as openssl computes it.
    std::string pub = write("pub.bin", Bytes(builtin->public_key, builtin->public_key + 128));
    std::string pub2 = write("pub2.bin", Bytes(longkey->public_key, longkey->public_key + 256));
    auto digest_of = [&](const std::string& algo, const std::string& file) {
        // openssl writes the raw digest, and xxd -p with tr turns it into one line of hex.
        std::string out = run("openssl dgst -" + algo + " -binary " + file + " | xxd -p | tr -d '\\n'");
        Bytes bytes;
        // Each pair of hex digits is turned back into a byte for comparison.
        for (size_t i = 0; i + 1 < out.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    const auto& otp = package.getOtpItems();
    ASSERT_EQ(otp.size(), 6u);
    EXPECT_EQ(otp[0].type, OTP_SHA1);
    // Both def_otp hash entries are digests of the built-in key's 128 public bytes.
    EXPECT_EQ(otp[0].data, digest_of("sha1", pub));
    EXPECT_EQ(otp[1].type, OTP_SHA256);
    EXPECT_EQ(otp[1].data, digest_of("sha256", pub));
    // longkey1's SHA512 entry covers the 256-byte key taken from the pkey list.
    EXPECT_EQ(otp[2].data, digest_of("sha512", pub2));
    EXPECT_EQ(otp[3].type, OTP_RSA1024);
    EXPECT_EQ(otp[3].data, Bytes(128, 0xaa));
    EXPECT_EQ(otp[4].type, OTP_POINT);
    // The POINT data "50000000" is 4 bytes: 0x50, 0, 0, 0.
    EXPECT_EQ(otp[4].data, (Bytes{0x50, 0, 0, 0}));
    EXPECT_EQ(otp[5].type, OTP_ECC256);
    // 128 hex characters of ECC256 data make 64 bytes.
    EXPECT_EQ(otp[5].data.size(), 64u);

    // A second parse gives the same model; the pkey of a known name keeps its first data.
    std::string changed = yaml;
    // Only longkey1xyz's data changes. The package keeps the data from the first parse.
    changed.replace(changed.find(modulus2048), modulus2048.size(), std::string(512, 'd'));
    out = parse(package, changed, ok);
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(pkey_partition_of(package), listed);
    EXPECT_EQ(longkey->public_key[0], 0xc3);
    EXPECT_EQ(package.getOtpItems().size(), 6u);
    EXPECT_EQ(package.getOtpItems()[0].data, otp[0].data);
    EXPECT_EQ(package.getPartitions().size(), 2u);
    // ...with its storages dropped first: after a parse of no storages there is one.
    out = parse(package, "chip: zx\npartitions:\n  - {name: a, flash: 1, address: 0, size: 1}\n", ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(no_storage(1, 1)), std::string::npos) << out;
}

TEST_F(ConfigLoaderTest, ExamplePackageParses)
{
    ImagePackage package;
    bool imported = false;
    // example_package_dir gives the directory of the example package, and importFiles reads its
    // config and members.
    std::string out = console([&] { imported = importFiles(package, {example_package_dir()}); });
    ASSERT_TRUE(imported) << out;
    // The example must use only known keys, so no warning appears.
    EXPECT_EQ(out.find("unknown key"), std::string::npos) << out;
    EXPECT_EQ(package.getChip(), "zx7200");
    EXPECT_EQ(package.getMtbVersion(), 4);
    std::vector<std::string> names;
    for (const PartitionInfo& p : package.getPartitions()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"bmtb", "boot", "imtb", "tee", "prim", "misc", "otp", "pkey", "kv", "lfs"}));
    for (const PartitionInfo& p : package.getPartitions()) {
        const storage_info_t& flash = p.storage;
        EXPECT_EQ(flash.index, 0u) << p.name;
        EXPECT_GE(p.Start, flash.base_address) << p.name;
        // Start plus Size is summed in 64 bits, so a partition that ends at 4 GiB cannot wrap.
        EXPECT_LE(uint64_t{p.Start} + p.Size, flash.base_address + flash.size) << p.name;
        if (p.has_image()) {
            ASSERT_GE(p.bytes.size(), 12u);
            // Every image in the example carries the same 8-byte marker at offset 4.
            EXPECT_EQ(std::memcmp(viewed(p.bytes).data() + 4, "ZEVOZEVO", 8), 0) << p.name;
        }
    }
    // Of the ten example partitions, three have ordinary images.
    EXPECT_EQ(manifest_tables_t(package.getPartitions()).images.img_num, 3u);
    EXPECT_EQ(package.getOtpItems().at(0).data.size(), 32u);
    EXPECT_EQ(kv_partition_of(package, 4096).size(), 4u);
    Bytes factory;
    EXPECT_TRUE(package.getFile("factory.json", factory));
}

TEST_F(ConfigLoaderTest, UnknownKeysAreToldOnceAndTheRestIsRead)
{
    struct Case {
        std::string yaml;
        std::vector<std::string> lines;  // the yellow lines, in this order
        size_t partitions;               // as read; npos: the parse fails
    } cases[] = {
        {"chip: c\npartiton:\n  - {name: a, address: 0x10000000, size: 0x100}\n",
         {"line 2: unknown key `partiton` at the top level, ignored."}, 0},
        {"chip: c\npartitions:\n  - {name: boot, fiel: boot.bin, address: 0x10000000, size: 0x100}\n"
         "  - {address: 0x10000100, size: 0x100, name: b, verfy: true}\n",
         {"line 3: unknown key `fiel` in partition [boot], ignored.",
          "line 4: unknown key `verfy` in partition [b], ignored."},
         2},
        // Told before the parse fails for want of what the key stood for.
        {"chip: c\npartitions:\n  - {address: 0x10000200, size: 1, nmae: c}\n",
         {"line 3: unknown key `nmae` in partition 1, ignored."}, std::string::npos},
        {"chip: c\nmtb_version: 1\nsigner: ci\ndiff: {ram_buf: 64, ram_bfu: 2}\n"
         "pkey:\n  - {name: root, type: RSA1024, data: " + RSA1024_HEX + ", comment: x}\n"
         "otp:\n  - {name: p, type: POINT, data: 50000000, dat: 1}\n"
         "storages:\n  - {name: spinor, sector: 4096, size: 0x100000, base_address: 0x10000000, erase: 4096}\n"
         "kv:\n  - {anything: 1, goes: here}\n"
         "partitions:\n  - {name: a, address: 0x10000000, size: 0x100, key: root, digest: SHA1}\n",
         {"line 3: unknown key `signer` at the top level, ignored.",
          "line 4: unknown key `ram_bfu` in `diff`, ignored.",
          "line 6: unknown key `comment` in pkey [root], ignored.",
          "line 8: unknown key `dat` in otp [p], ignored.",
          "line 10: unknown key `erase` in storage [spinor], ignored."},
         1},
        {"chip: c\nflash:\n  - {sector: 4096, size: 0x1000, base_address: 0, sise: 1}\n  - {sector: 4096, bas: 0}\n",
         {"line 3: unknown key `sise` in flash 1, ignored.", "line 4: unknown key `bas` in flash 2, ignored."}, 0},
        {"chip: c\nflash: {sector: 4096, size: 0x1000, base_adress: 0}\n",
         {"line 2: unknown key `base_adress` in `flash`, ignored."}, 0},
        // Shown as it can be printed: no escape sequence of the file reaches the terminal.
        {"chip: c\n\"\\e]0;x\\a\": 1\n", {"line 2: unknown key `\\x1b]0;x\\x07` at the top level, ignored."}, 0},
        {"chip: c\n? [a, b]\n: 1\n", {"line 2: unknown key `(a list)` at the top level, ignored."}, 0},
    };
    // The warning colour that opens each unknown-key line. Lines are found by this prefix.
    const std::string yellow = "\033[40;33m";
    for (const Case& c : cases) {
        ImagePackage package;
        package.setFile("config.yaml", bytes_of(c.yaml));
        ::testing::internal::CaptureStdout();
        // Output is captured directly, so the exact bytes, colour codes and \r\n included, can be
        // compared.
        bool ok = package.parseConfig(true);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // A case expects success unless its partitions count is npos.
        EXPECT_EQ(ok, c.partitions != std::string::npos) << c.yaml << out;
        if (ok) {
            EXPECT_EQ(package.getPartitions().size(), c.partitions) << c.yaml;
        }
        std::string expected;
        // Each expected line is the colour, config.yaml, the message, a reset and \r\n, in the
        // order the case lists them.
        for (const std::string& line : c.lines) expected += yellow + "config.yaml " + line + "\033[0m\r\n";
        std::string told;
        // Gathers every coloured line from its prefix through its newline, so lines in other
        // colours are left out.
        for (size_t at = out.find(yellow); at != std::string::npos; at = out.find(yellow, at + 1))
            told += out.substr(at, out.find('\n', at) + 1 - at);
        EXPECT_EQ(told, expected) << c.yaml << out;
        // Told once in the package's life, however often it is parsed.
        std::string again = parse(package, c.yaml, ok);
        EXPECT_EQ(again.find("unknown key"), std::string::npos) << c.yaml << again;
    }
}

TEST_F(ConfigLoaderTest, WhatTheOutputsCanHoldStillLoads)
{
    struct Case {
        std::string yaml;
        uint32_t start;
    } cases[] = {
        // Up to the last 32-bit address.
        {partitions("  - {name: top, address: 0xFFFFF000, size: 0x1000}\n"), 0xFFFFF000},
        // A storage up to the last 64-bit address, and one larger than 4 GiB.
        {"chip: c\nstorages:\n  - {name: spinor, sector: 4096, size: 0xFFFFFFFFFFFFFFFF, base_address: 0}\n"
         "partitions:\n  - {name: top, address: 0xFFFFF000, size: 0x1000}\n",
         0xFFFFF000},
        {"chip: c\nstorages:\n  - {name: emmc_user, block: 512, size: 0x200000000, base_address: 0x100000000}\n"
         "partitions:\n  - {name: a, address: 0, size: 0x1000}\n",
         0},
        // A partition outside its storage: only the whole-flash image leaves it out.
        {partitions("  - {name: low, address: 0, size: 0x1000}\n"), 0},
        {"chip: c\npartitions:\n  - {name: app, address: 0x10010000, size: 0x1000}\n", 0x10010000},
    };
    for (const Case& c : cases) {
        ImagePackage package;
        bool ok = false;
        // Every case gets a top member, though only partitions named top use it.
        std::string out = parse(package, c.yaml, ok, {{"top", random_bytes(0x1000, 3)}});
        ASSERT_TRUE(ok) << c.yaml << out;
        EXPECT_EQ(package.getPartitions().at(0).Start, c.start) << c.yaml;
    }
    // The partition that ends at 4 GiB exports as Intel HEX, which objcopy reads back.
    ImagePackage package;
    bool ok = false;
    const Bytes image = random_bytes(0x1000, 4);
    parse(package, partitions("  - {name: top, address: 0xFFFFF000, size: 0x1000}\n"), ok, {{"top", image}});
    ASSERT_TRUE(ok);
    bool exported = false;
    // Exports top, and the file read below is top.hex in Intel HEX form.
    std::string out = console([&] { exported = exportPartition(package, {"top", path("top"), true}); });
    ASSERT_TRUE(exported) << out;
    // objcopy converts the HEX back to raw bytes. Equal bytes show that the records up to
    // 0xFFFFFFFF were written correctly.
    run("objcopy -I ihex -O binary " + path("top.hex") + " " + path("top.bin"));
    EXPECT_EQ(read("top.bin"), image);
}
