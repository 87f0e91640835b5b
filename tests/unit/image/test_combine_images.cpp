// Combined image files: the PKLT record layout, payloads restored by the xz and lz4
// programs, refused entries, the codec's private working directory, and the record
// walk fed damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/console.h"
#include "app/le_bytes.h"
#include "image/combine_images.h"
#include "image/pklt_record.h"
#include "unit/image/pack_fixture.h"

namespace {

// TMPDIR is redirected to the scratch "tmp" folder for each test and restored afterwards; a saved
// value that was empty is treated as unset. TearDown also resets g_log_level, which the debug test
// raises.
class CombineTest : public PackTest {
protected:
    std::string saved_tmpdir;

    void SetUp() override
    {
        PackTest::SetUp();
        // The codec's working directory is made here, so a test sees what it leaves.
        const char* tmp = getenv("TMPDIR");
        saved_tmpdir = tmp != nullptr ? tmp : "";
        // The folder must exist before TMPDIR names it, or the codec's working directory could not
        // be made.
        run("mkdir tmp");
        setenv("TMPDIR", path("tmp").c_str(), 1);
    }

    void TearDown() override
    {
        if (saved_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        g_log_level = 0;
        PackTest::TearDown();
    }

    // A firmware image of `len` bytes with the ZEVO magic at 4 to 7.
    std::string zevo(const std::string& name, Bytes image)
    {
        // Only this copy gets the magic; the caller's Bytes keeps its original bytes 4 to 7, which
        // is why the tests repeat this memcpy before comparing. The image must be at least 8 bytes
        // long.
        memcpy(&image[4], "ZEVO", 4);
        return write(name, image);
    }

    // The 64 is the unit each record is padded to, as the expected sizes in the tests below show.
    bool combine(const std::vector<std::string>& entries) { return CombineImages(entries, path("out.bin"), 64); }

    // Names in a folder below the scratch directory, sorted.
    std::vector<std::string> listing_of(const std::string& sub) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path(sub)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> working_dirs() const { return listing_of("tmp"); }

    // The payload of a record, as the xz or lz4 program decodes it.
    Bytes peer_decode(uint16_t routine, const Bytes& stored)
    {
        if (routine == COMBINE_ROUTINE_XZ) {
            write("payload.xz", stored);
            run("xz -dc payload.xz > payload.out");
        } else {
            // The lz4 program reads a single block as the legacy frame: magic, block size, block.
            Bytes frame(8 + stored.size());
            // The block-size field holds the stored (compressed) length, because the whole stored
            // payload is a single block.
            put_le32(&frame[0], 0x184C2102);
            put_le32(&frame[4], static_cast<uint32_t>(stored.size()));
            std::copy(stored.begin(), stored.end(), frame.begin() + 8);
            write("payload.lz4", frame);
            run("lz4 -dc payload.lz4 > payload.out");
        }
        return read("payload.out");
    }
};

TEST_F(CombineTest, RecordsKeepTheImageHeadAndPadToWholeUnits)
{
    Bytes a = random_bytes(1024, 1), b = random_bytes(1000, 2), c = random_bytes(1024, 3);
    ASSERT_TRUE(combine({zevo("a.img", a) + ",null,null", zevo("b.img", b) + ",0x11223344,null",
                         zevo("c.img", c) + ",0x123456789,NULL"}));
    Bytes out = read("out.bin");
    // A record is padded by 64 - size % 64, so an already aligned image still gets a full unit. a:
    // 1024 + 64. b: 1000 % 64 = 40, so its fill is 24, giving 1024. c: 1024 + 64.
    ASSERT_EQ(out.size(), (1024u + 64) + (1000 + 24) + (1024 + 64));
    // next is measured from the end of a record's 48-byte header, so 1040 = 1088 - 48 and 1088 +
    // 48 + 976 = 2112; the last record holds 0. A null run address is 0xFFFFFFFF in both halves,
    // and 0x123456789 splits into high 1 and low 0x23456789.
    struct Record {
        size_t at;
        const Bytes& image;
        uint32_t next, high, low;
        size_t fill;
    } records[] = {
        {0, a, 1040, 0xFFFFFFFF, 0xFFFFFFFF, 64},
        {1088, b, 976, 0, 0x11223344, 24},
        {2112, c, 0, 1, 0x23456789, 64},
    };
    for (const Record& r : records) {
        Bytes image = r.image;
        memcpy(&image[4], "ZEVO", 4);
        // Bytes 0..15 and 44..47 of the image are kept. Bytes 16..43 are replaced by "PKLT", the
        // routine, a 1, the plain and stored sizes, next and the run address halves. The payload
        // is image bytes 48 onward.
        EXPECT_EQ(slice(out, r.at, 16), slice(image, 0, 16)) << r.at;
        EXPECT_EQ(slice(out, r.at + 16, 4), bytes_of("PKLT"));
        EXPECT_EQ(le16(out, r.at + 20), COMBINE_ROUTINE_NONE);
        EXPECT_EQ(le16(out, r.at + 22), 1);
        EXPECT_EQ(le32(out, r.at + 24), image.size() - 48);
        EXPECT_EQ(le32(out, r.at + 28), image.size() - 48);
        EXPECT_EQ(le32(out, r.at + 32), r.next) << r.at;
        EXPECT_EQ(le32(out, r.at + 36), r.high);
        EXPECT_EQ(le32(out, r.at + 40), r.low);
        EXPECT_EQ(slice(out, r.at + 44, 4), slice(image, 44, 4));
        EXPECT_EQ(slice(out, r.at + 48, image.size() - 48), slice(image, 48, image.size() - 48));
        EXPECT_TRUE(all_bytes(out, r.at + image.size(), r.at + image.size() + r.fill, 0xFF));
    }
}

TEST_F(CombineTest, CompressedPayloadsAreRestoredByTheRealDecoders)
{
    // Random bytes grow under both codecs, so their stored size must exceed the plain size, while
    // the repeated text must shrink below 1 %.
    Bytes noise = random_bytes(1 << 20, 9);  // 1 MiB that does not compress
    Bytes text = compressible(300000, 't');
    memcpy(&text[0], "\x10\x20\x30\x40", 4);
    const std::string entries[] = {zevo("noise.img", noise) + ",0x1000,xz", zevo("text.img", text) + ",null,XZ",
                                   path("noise.img") + ",0x2000,lz4", path("text.img") + ",null,LZ4"};
    const uint16_t routines[] = {COMBINE_ROUTINE_XZ, COMBINE_ROUTINE_XZ, COMBINE_ROUTINE_LZ4, COMBINE_ROUTINE_LZ4};
    const Bytes* images[] = {&noise, &text, &noise, &text};
    ASSERT_TRUE(combine(std::vector<std::string>(std::begin(entries), std::end(entries))));
    Bytes out = read("out.bin");
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
        Bytes image = *images[i];
        memcpy(&image[4], "ZEVO", 4);
        EXPECT_EQ(le16(out, at + 20), routines[i]) << i;
        EXPECT_EQ(le32(out, at + 24), image.size() - 48);
        const uint32_t stored = le32(out, at + 28);
        if (images[i] == &noise) {
            EXPECT_GT(stored, image.size() - 48) << "incompressible, stored whole " << i;
        } else {
            EXPECT_LT(stored, image.size() / 100) << i;
        }
        EXPECT_EQ(peer_decode(routines[i], slice(out, at + 48, stored)), slice(image, 48, image.size() - 48)) << i;
        // Example: a stored size of 1000 gives (48 + 1000) % 64 = 24, so the fill is 40 and the
        // next record starts 1088 bytes on.
        const size_t fill = 64 - (48 + stored) % 64;
        EXPECT_EQ(le32(out, at + 32), i == 3 ? 0 : stored + fill);
        at += 48 + stored + fill;
    }
    EXPECT_EQ(at, out.size());
    // After a successful combine the codec's working directory under TMPDIR must be gone.
    EXPECT_EQ(working_dirs(), std::vector<std::string>{}) << "the working directory is removed";
}

// An image of its 48 header bytes alone has an empty payload, which is stored as it is
// or as an LZ4 block and restored by the check; the .xz codec takes no empty input, so
// that routine is refused and nothing is written.
TEST_F(CombineTest, EmptyPayloads)
{
    struct Case {
        const char* routine;
        uint16_t code;
        bool combines;
    } cases[] = {
        {"null", COMBINE_ROUTINE_NONE, true}, {"lz4", COMBINE_ROUTINE_LZ4, true}, {"xz", COMBINE_ROUTINE_XZ, false}};
    for (const Case& c : cases) {
        // The file left by an earlier case is removed so the exists check below reflects this case
        // alone.
        std::remove(path("out.bin").c_str());
        Bytes image = random_bytes(48, 7);
        const std::string file = zevo("head.img", image);
        memcpy(&image[4], "ZEVO", 4);
        // Starting from the opposite of the expected result means the assertion fails if combine
        // never returned.
        bool combined = !c.combines;
        std::string text = console([&] { combined = combine({file + ",0x100," + c.routine, file + ",null,null"}); });
        ASSERT_EQ(combined, c.combines) << c.routine << text;
        if (!c.combines) {
            EXPECT_NE(text.find("Compression [" + file + "] faild!"), std::string::npos) << text;
            EXPECT_FALSE(exists("out.bin"));
            continue;
        }
        Bytes out = read("out.bin");
        const uint32_t stored = le32(out, 28);
        // With the null routine stored is 0, so the first record is 48 + 0 + 16 = 64 bytes; with
        // lz4 the small block changes stored and the fill accordingly.
        const size_t first = 48 + stored + (64 - (48 + stored) % 64);
        // The second record is the same 48-byte image uncompressed: 48 bytes plus a 16-byte fill.
        ASSERT_EQ(out.size(), first + 64) << c.routine;
        EXPECT_EQ(le16(out, 20), c.code);
        EXPECT_EQ(le32(out, 24), 0u);
        EXPECT_EQ(le32(out, 32), first - 48) << c.routine;
        if (c.code == COMBINE_ROUTINE_NONE)
            EXPECT_EQ(stored, 0u);
        else
            EXPECT_EQ(peer_decode(c.code, slice(out, 48, stored)), Bytes()) << c.routine;
        EXPECT_EQ(slice(out, first, 16), slice(image, 0, 16));
        EXPECT_EQ(le32(out, first + 28), 0u);
    }
}

TEST_F(CombineTest, RefusedEntriesWriteNothing)
{
    // Several cases put a good entry first, so a later bad entry must still stop the whole output.
    const std::string good = zevo("good.img", random_bytes(100, 1)) + ",null,null";
    const std::string short_image = zevo("short.img", random_bytes(47, 2));
    write("plain.img", random_bytes(100, 3));
    struct Case {
        std::vector<std::string> entries;
        std::string refusal;
    } cases[] = {
        {{}, "At least one file to pack and compress."},
        {{good, path("good.img") + ",null"}, "is not <file>,<run address or null>,<xz, lz4 or null>."},
        {{path("good.img") + ",null,null,xz"}, "is not <file>,<run address or null>,<xz, lz4 or null>."},
        {{good, path("good.img") + ",null,Xz"}, "Not support Compression Alogrithm Routine: Xz"},
        {{path("good.img") + ",0xZZ,xz"}, "Parse " + path("good.img") + " run address error."},
        {{path("good.img") + ",,xz"}, "Parse " + path("good.img") + " run address error."},
        {{path("none.img") + ",null,null"}, path("none.img") + " is not existed."},
        {{good, path("plain.img") + ",null,lz4"}, path("plain.img") + " is not a valid Zorq binary file."},
        {{short_image + ",null,null"}, short_image + " is shorter than the 48 bytes of a record header."},
    };
    for (const Case& c : cases) {
        bool combined = true;
        std::string text = console([&] { combined = combine(c.entries); });
        EXPECT_FALSE(combined) << c.refusal;
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        EXPECT_FALSE(exists("out.bin")) << c.refusal;
    }
    // Refused runs must not leave a working directory behind either.
    EXPECT_EQ(working_dirs(), std::vector<std::string>{});
}

TEST_F(CombineTest, DebugKeepsTheWorkingFilesInANamedDirectory)
{
    // At log level 3 the working files are kept; TearDown puts the level back to 0.
    g_log_level = 3;
    const std::string image = zevo("fw.img", compressible(5000, 'f'));
    std::string text = console([&] { EXPECT_TRUE(combine({path("fw.img") + ",null,null", image + ",0x10,xz"})); });
    std::vector<std::string> dirs = working_dirs();
    ASSERT_EQ(dirs.size(), 1u);
    EXPECT_NE(text.find("The .xz working files are kept in " + path("tmp/" + dirs[0]) + "."), std::string::npos)
        << text;
    // The kept directory holds exactly these two files and no others.
    EXPECT_EQ(listing_of("tmp/" + dirs[0]), (std::vector<std::string>{"check1_0", "fw.img_0.xz"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"fw.img", "out.bin", "tmp"})) << "nothing beside the images";
}

// Walks a file that must hold exactly two records and returns the walk's status.
Status walk_two(const Bytes& file)
{
    std::vector<pklt_record_t> records;
    return pklt_walk(file.data(), file.size(), 2, &records);
}

TEST_F(CombineTest, TheWalkRefusesDamagedFiles)
{
    ASSERT_TRUE(combine({zevo("a.img", random_bytes(200, 1)) + ",null,null", zevo("b.img", random_bytes(100, 2)) + ",null,null"}));
    // Record 1 stores 100 - 48 = 52 bytes, and 48 + 52 + 28 fill = 128, so the good file is 384
    // bytes.
    const Bytes good = read("out.bin");  // records at 0 (200 + 56 fill) and 256
    std::vector<pklt_record_t> records;
    ASSERT_TRUE(pklt_walk(good.data(), good.size(), 2, &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].offset, 256u);
    EXPECT_EQ(records[1].stored_size, 52u);
    EXPECT_EQ(records[0].run_address, PKLT_NO_RUN_ADDRESS);
    // With one image expected, the second record becomes an extra record.
    EXPECT_EQ(pklt_walk(good.data(), good.size(), 1, &records).reason, "record 1: more records than images");
    // Damages must stay within 384 bytes. A size of 200 at 256 + 28 ends at 504. A next of 100
    // from record 0 lands at 148, inside its own payload. Setting record 1's next to 52 points at
    // its fill bytes at 356, so the walk counts a third record.
    check_damages(good, {
        {"magic", [](Bytes& f) { f[256 + 16] = 'X'; }, "Can't find magic."},
        {"cut inside a header", [](Bytes& f) { f.resize(260); }, "record 1: the file ends inside its header"},
        {"payload past the end", [](Bytes& f) { put_le32(&f[256 + 28], 200); },
         "record 1: its payload runs past the end of the file"},
        {"next record past the end", [](Bytes& f) { put_le32(&f[32], 0xFFFFFFF0); },
         "record 0: the next record lies outside the file"},
        {"next record inside the payload", [](Bytes& f) { put_le32(&f[32], 100); },
         "record 0: the next record lies outside the file"},
        {"no last record", [](Bytes& f) { put_le32(&f[256 + 32], 52); }, "record 2: more records than images"},
    }, walk_two);
}

}  // namespace
