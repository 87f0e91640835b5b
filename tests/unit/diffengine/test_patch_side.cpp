// Patch application: checks before use, the RAM account, already-patched targets,
// and patches mutated or cut short.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "diff_test_util.h"
#include "diffengine/patch_apply.h"
#include "diffengine/patch_files.h"
#include "diffengine/patch_format.h"
#include "diffengine/ram_account.h"

namespace {

class PatchSide : public DiffEngineTest {};

struct fixture_t {
    bytes_t old_img, new_img, patch;
};

// Builds the shared old/new pair and its patch once, on first use. The new image has 50 bytes of
// 0x77 inserted at 9000 and byte 30000 of the result inverted, so it is 40050 bytes long. The
// generator's result code is not checked here.
const fixture_t& fixture()
{
    static fixture_t f = [] {
        fixture_t x;
        x.old_img = firmware_like(40000, 21);
        x.new_img = x.old_img;
        x.new_img.insert(x.new_img.begin() + 9000, 50, 0x77);
        x.new_img[30000] ^= 0xFF;
        int rc = 0;
        x.patch = make_patch(x.old_img, x.new_img, device_param(), &rc);
        return x;
    }();
    return f;
}

TEST_F(PatchSide, AppliesAndAppliesAgainToTheNewImage)
{
    const fixture_t& f = fixture();
    bytes_t out;
    ASSERT_EQ(apply_patch(f.old_img, f.patch, device_param(), &out), 0);
    EXPECT_EQ(out, f.new_img);
    bytes_t again;
    // The patch also accepts the already-patched image and leaves it as the new image.
    ASSERT_EQ(apply_patch(f.new_img, f.patch, device_param(), &again), 0);
    EXPECT_EQ(again, f.new_img);
}

TEST_F(PatchSide, RefusesTheWrongOldImageSectorOrRam)
{
    const fixture_t& f = fixture();
    bytes_t out;
    // One flipped bit changes the old image's CRC, and dropping its last byte changes its length.
    bytes_t other = f.old_img;
    other[10] ^= 1;
    EXPECT_EQ(apply_patch(other, f.patch, device_param(), &out), -1);
    other = f.old_img;
    other.pop_back();
    EXPECT_EQ(apply_patch(other, f.patch, device_param(), &out), -1);
    diff_param_t p = device_param();
    // The patch was made for 4096-byte sectors.
    p.flash_sector = 2048;
    EXPECT_EQ(apply_patch(f.old_img, f.patch, p, &out), -1);
    p = device_param();
    // 49 KiB is 50176 bytes, under the 51200 the patch needs.
    p.ram_buf = 49;
    EXPECT_EQ(apply_patch(f.old_img, f.patch, p, &out), -1);
}

TEST_F(PatchSide, EveryMutatedOrTruncatedPatchFailsOrRebuildsTheImage)
{
    const fixture_t& f = fixture();
    // Each byte of the patch gets its lowest and then its highest bit flipped. A mutated patch may
    // still apply, but only if it rebuilds the exact new image.
    for (size_t i = 0; i < f.patch.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80}) {
            bytes_t bad = f.patch;
            bad[i] ^= flip;
            bytes_t out;
            if (apply_patch(f.old_img, bad, device_param(), &out) == 0) {
                EXPECT_EQ(out, f.new_img) << "byte " << i;
            }
        }
    }
    // Every proper prefix, the empty one included, must be refused.
    for (size_t len = 0; len < f.patch.size(); ++len) {
        bytes_t cut(f.patch.begin(), f.patch.begin() + static_cast<long>(len));
        bytes_t out;
        EXPECT_EQ(apply_patch(f.old_img, cut, device_param(), &out), -1) << len;
    }
}

// Lays out a record set for patch_piece_apply: each value as an 8-byte sign-magnitude field, then
// the raw tail bytes.
bytes_t records(std::initializer_list<int64_t> values, const bytes_t& tail)
{
    bytes_t r(values.size() * 8);
    size_t i = 0;
    for (int64_t v : values) smag64_put(v, r.data() + 8 * i++);
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

TEST_F(PatchSide, MalformedRecordSetsProduceNothing)
{
    // A reference of 100 bytes, all 1, and an output room of 64, so a new length of 65 overflows
    // it.
    const bytes_t ref(100, 1);
    bytes_t out(64);
    struct {
        const char* name;
        bytes_t rec;
        int64_t want;
    } cases[] = {
        {"good", records({24, 4, 6, 4, 2, 0}, {1, 2, 3, 4, 9, 9}), 6},
        {"negative add", records({24, 4, 6, -4, 6, 0}, {1, 2, 3, 4, 9, 9}), 0},
        {"negative copy", records({24, 0, 6, 6, -1, 0}, {1, 2, 3, 4, 5, 6}), 0},
        {"add past the new length", records({24, 4, 6, 8, 0, 0}, {1, 2, 3, 4}), 0},
        {"control block past the end", records({48, 4, 6, 4, 2, 0}, {1, 2, 3, 4, 9, 9}), 0},
        {"diff block past the end", records({24, 40, 6, 4, 2, 0}, {1, 2}), 0},
        {"extra block short", records({24, 4, 6, 4, 2, 0}, {1, 2, 3, 4, 9}), 0},
        {"add outside the reference", records({24, 4, 6, 0, 0, 98, 4, 2, 0}, {1, 2, 3, 4, 9, 9}), 0},
        {"new length over the room", records({24, 0, 65, 0, 65, 0}, bytes_t(65, 1)), 0},
        {"runs out of triples", records({24, 4, 12, 4, 2, 0}, {1, 2, 3, 4, 9, 9}), 0},
    };
    // Only the good case returns its new length of 6; each malformed set must return 0.
    for (auto& c : cases) {
        // The second case writes its triple count as 48 bytes, so its header says so.
        if (std::string(c.name) == "add outside the reference") smag64_put(48, c.rec.data());
        EXPECT_EQ(patch_piece_apply(ref.data(), 100, c.rec.data(), static_cast<int64_t>(c.rec.size()), out.data(), 64),
                  c.want)
            << c.name;
    }
    // Checked after every case has run. The good case made out[0] from reference byte 1 plus its
    // first tail byte 1, and out[4] from the first 9 of its tail. The refused cases leave those
    // bytes as they were.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[4], 9);
}

TEST_F(PatchSide, RamAccountKeepsItsLimitAndSlots)
{
    const ram_info_t& ram = g_diff_engine.ram_info;
    // diff_ram_init starts the global account over with a 1000-byte limit.
    diff_ram_init(1000);
    void* a = diff_ram_malloc(600);
    ASSERT_NE(a, nullptr);
    // 600 + 401 is one over the 1000 limit, while 600 + 400 fits exactly. Freeing lowers used, but
    // peak keeps the 1000 reached.
    EXPECT_EQ(diff_ram_malloc(401), nullptr);
    void* b = diff_ram_malloc(400);
    ASSERT_NE(b, nullptr);
    diff_ram_free(a);
    EXPECT_EQ(ram.used, 400u);
    EXPECT_EQ(ram.peak, 1000u);
    diff_ram_free(b);
    EXPECT_EQ(ram.used, 0u);

    diff_ram_init(100);
    std::vector<void*> blocks;
    // 21 one-byte requests against 20 block slots: only 20 are counted, though the 100-byte limit
    // is far from reached.
    for (int i = 0; i < 21; ++i) blocks.push_back(diff_ram_malloc(1));
    EXPECT_EQ(ram.blocks, 20u);
    for (void* p : blocks) diff_ram_free(p);
    EXPECT_EQ(ram.blocks, 0u);
}

TEST_F(PatchSide, FileRoadWritesTheNewFileOrNothing)
{
    const fixture_t& f = fixture();
    const TempDir scratch;
    const std::string dir = scratch.path();
    const std::string old_path = dir + "/old", patch_path = dir + "/patch";
    diff_param_t no_sector = device_param();
    no_sector.flash_sector = 0;
    write_file(old_path, f.old_img);
    write_file(patch_path, f.patch);
    // apply runs patch_file_fun on the files and keeps only the code. check runs
    // test_patch_file_fun, which rebuilds from old_path and patch_path and compares the result
    // with the expected file.
    auto apply = [&](const std::string& patch, const std::string& out, const diff_param_t& p) {
        return patch_file_fun(old_path.c_str(), patch.c_str(), out.c_str(), p).code;
    };
    auto check = [&](const std::string& expected) {
        return test_patch_file_fun(expected.c_str(), old_path.c_str(), patch_path.c_str(), device_param()).code;
    };
    ASSERT_EQ(apply(patch_path, dir + "/new", device_param()), 0);
    EXPECT_EQ(read_file(dir + "/new"), f.new_img);
    EXPECT_EQ(check(dir + "/new"), 0);
    // The output's directory does not exist, so writing it fails.
    EXPECT_EQ(apply(patch_path, dir + "/no/such/dir/new", device_param()), -1);
    bytes_t bad = f.patch;
    // A bit is flipped in the middle of the patch; the failed apply must leave no out file, as the
    // stat below checks.
    bad[bad.size() / 2] ^= 0x10;
    write_file(dir + "/bad", bad);
    EXPECT_EQ(apply(dir + "/bad", dir + "/out", device_param()), -1);
    struct stat st;
    EXPECT_NE(stat((dir + "/out").c_str(), &st), 0);
    EXPECT_EQ(apply(patch_path, dir + "/out", no_sector), -1) << "a zero sector is refused before it divides anything";
    bytes_t wrong = f.new_img;
    wrong.back() ^= 1;
    write_file(dir + "/wrong", wrong);
    // A new file that differs in its last byte is reported as not made by the patch.
    EXPECT_EQ(check(dir + "/wrong"), -1);
}

// What the user reads when a patch cannot be applied.
TEST_F(PatchSide, RefusalsSayWhy)
{
    const fixture_t& f = fixture();
    const TempDir scratch;
    const std::string dir = scratch.path();
    const std::string old_path = dir + "/old", patch_path = dir + "/patch", out_path = dir + "/out";
    // Each variant spoils one input: a bit of the old image, its last byte, the patch magic, or a
    // payload byte near the end of the patch.
    bytes_t crc = f.old_img, shorter = f.old_img, magic = f.patch, payload = f.patch;
    crc[10] ^= 1;
    shorter.pop_back();
    magic[0] = 'X';
    payload[payload.size() - 3] ^= 0x40;
    diff_param_t sector = device_param(), ram = device_param(), no_sector = device_param();
    sector.flash_sector = 2048;
    ram.ram_buf = 49;
    no_sector.flash_sector = 0;
    // Reasons are compared as prefixes, so the payload case fixes only the entry number and leaves
    // the rest of the message open.
    const struct {
        const char* name;
        bytes_t old_img, patch;
        diff_param_t param;
        std::string reason;
    } cases[] = {
        {"old length", shorter, f.patch, device_param(), "the old file has 39999 bytes, the patch was made for one of 40000"},
        {"old crc", crc, f.patch, device_param(), "the old file is not the image the patch was made for (its CRC differs)"},
        {"sector", f.old_img, f.patch, sector, "the patch was made for flash_sector 4096, the settings give 2048"},
        {"ram", f.old_img, f.patch, ram, "the patch was made for ram_buf 51200 bytes, the settings give only 50176"},
        {"no sector", f.old_img, f.patch, no_sector, "flash_sector:0 is not a sector size (128 x 2^n bytes)"},
        {"not a patch", f.old_img, bytes_t{'h', 'i'}, device_param(), "the patch is damaged: it is shorter than its 38-byte header"},
        {"magic", f.old_img, magic, device_param(), "not a differential patch: no ZEVODIFF version 2 header"},
        {"payload", f.old_img, payload, device_param(), "entry 0 of the patch: "},
    };
    // Every case rewrites both input files and must give kDiffFail and no out file.
    for (const auto& c : cases) {
        write_file(old_path, c.old_img);
        write_file(patch_path, c.patch);
        Status st = patch_file_fun(old_path.c_str(), patch_path.c_str(), out_path.c_str(), c.param);
        EXPECT_EQ(st.code, kDiffFail) << c.name;
        EXPECT_EQ(st.reason.compare(0, c.reason.size(), c.reason), 0) << c.name << ": " << st.reason;
        struct stat sb;
        EXPECT_NE(stat(out_path.c_str(), &sb), 0) << c.name;
    }
    // A missing input is named at the start of the reason.
    const std::string missing = dir + "/missing";
    EXPECT_EQ(patch_file_fun(missing.c_str(), patch_path.c_str(), out_path.c_str(), device_param()).reason.find(
                  "cannot read old file " + missing),
              0u);
    EXPECT_EQ(patch_file_fun(old_path.c_str(), missing.c_str(), out_path.c_str(), device_param()).reason.find(
                  "cannot read patch file " + missing),
              0u);
    write_file(old_path, f.old_img);
    write_file(patch_path, f.patch);
    // With the old image as the expected new file the lengths differ, 40050 against 40000, and
    // that mismatch is what gets reported.
    EXPECT_EQ(test_patch_file_fun(old_path.c_str(), old_path.c_str(), patch_path.c_str(), device_param()).reason,
              "the patch makes an image of 40050 bytes, the new file has 40000");
    bytes_t wrong = f.new_img;
    // A single flipped byte in an otherwise correct new file is reported by its offset.
    wrong[20000] ^= 1;
    write_file(out_path, wrong);
    EXPECT_EQ(test_patch_file_fun(out_path.c_str(), old_path.c_str(), patch_path.c_str(), device_param()).reason,
              "the patch does not make the new file: they differ at byte 20000");
}

}  // namespace
