// The readers of PACK containers and headerless packs, fed damaged files.
#include <gtest/gtest.h>

#include <functional>

#include "app/le_bytes.h"
#include "image/pack_container.h"
#include "image/pack_writer.h"
#include "unit/image/pack_fixture.h"

namespace {

class PackReader : public PackTest {
protected:
    ImagePackage package;

    // Packs a (100 bytes) and b (300 bytes) at 64-byte alignment, so they take 128 and 320 bytes;
    // with head version 1 the 28-byte index (12 + 8 per image) makes the file 476 bytes long.
    Bytes container(int head_version)
    {
        EXPECT_TRUE(PackBinaryFiles(
            package, {images({{"a", 100}, {"b", 300}}), path("p.bin"), 64, head_version, false, nullptr, "", ""}));
        return read("p.bin");
    }
};

// Adapters that give check_damages one Status-returning reader for each form.
Status read_container(const Bytes& file)
{
    pack_container_t pack;
    return read_pack_container(file.data(), file.size(), &pack);
}

Status read_two_images(const Bytes& file)
{
    std::vector<plain_pack_item_t> items;
    // The headerless form stores no image count, so the expected count is passed in.
    return read_plain_pack(file.data(), file.size(), 2, &items);
}

TEST_F(PackReader, ReadsWhatTheWriterWrote)
{
    // Both header forms must read back what PackBinaryFiles wrote.
    for (int head_version : {1, 2}) {
        Bytes file = container(head_version);
        pack_container_t pack;
        ASSERT_TRUE(read_pack_container(file.data(), file.size(), &pack)) << head_version;
        EXPECT_EQ(pack.head_version, head_version);
        ASSERT_EQ(pack.images.size(), 2u);
        // Image 0 is padded from 100 to 128 bytes, so image 1 starts 128 bytes after the header.
        EXPECT_EQ(pack.images[1].offset, pack.head_size + 128u);
        EXPECT_EQ(pack.images[1].size, 320u);
        // Only the full header stores names; the small index leaves them empty.
        EXPECT_EQ(pack.images[1].name, head_version == 2 ? "b" : "");
    }
}

TEST_F(PackReader, RefusesADamagedSmallIndex)
{
    // Small index as damaged here: PACK at 0, head size at 6, count at 8, then an offset and a
    // size per image from 12. A count of 0 or a head size of 20 disagrees with 12 + 8 * count, a
    // 16-byte file ends inside the 28-byte index, an offset of 8 points into the header, and a
    // size of 321 for b runs one byte past the 476-byte end.
    check_damages(container(1), {
        {"intact", [](Bytes&) {}, nullptr},
        {"magic", [](Bytes& f) { f[0] = 'X'; }, "there is no PACK header"},
        {"cut inside the head", [](Bytes& f) { f.resize(6); }, "there is no PACK header"},
        {"no image", [](Bytes& f) { put_le32(&f[8], 0); }, "the index size does not match its image count"},
        {"head size", [](Bytes& f) { put_le16(&f[6], 20); }, "the index size does not match its image count"},
        {"cut inside the index", [](Bytes& f) { f.resize(16); }, "the index is cut short"},
        {"image in the header", [](Bytes& f) { put_le32(&f[12], 8); }, "image 0 starts inside the header"},
        {"image past the end", [](Bytes& f) { put_le32(&f[20], 0xFFFFFF00); }, "image 1 runs past the end of the file"},
        {"size past the end", [](Bytes& f) { put_le32(&f[24], 321); }, "image 1 runs past the end of the file"},
    }, read_container);
}

TEST_F(PackReader, RefusesADamagedFullHeader)
{
    // Full header as damaged here: size 1024 at 6, checksum at 8, count at 12, a signature area
    // from 36 to 664 that the checksum skips, and 24-byte entries from 664 whose 12-byte name
    // needs its terminating zero, with the offset at 16 and the size at 20. The MD5 covers
    // everything after the header, fill included, so even the last byte is checked.
    check_damages(container(2), {
        {"intact", [](Bytes&) {}, nullptr},
        {"the signature area is not summed", [](Bytes& f) { f[100] = 7; }, nullptr},
        {"cut inside the header", [](Bytes& f) { f.resize(700); }, "the header is cut short"},
        {"head size", [](Bytes& f) { put_le16(&f[6], 1000); }, "the header size is not 1024"},
        {"sixteen images", [](Bytes& f) { put_le32(&f[12], 16); }, "the image count is not 1 to 15"},
        {"no image", [](Bytes& f) { put_le32(&f[12], 0); }, "the image count is not 1 to 15"},
        {"name without its end", [](Bytes& f) { memset(&f[664], 'n', 12); }, "image 0 has no name end"},
        {"image in the header", [](Bytes& f) { put_le32(&f[664 + 16], 1000); }, "image 0 starts inside the header"},
        {"image past the end", [](Bytes& f) { put_le32(&f[688 + 20], 0xFFFFFFFF); },
         "image 1 runs past the end of the file"},
        {"checksum", [](Bytes& f) { f[8] ^= 1; }, "the header checksum does not match"},
        {"entry changed", [](Bytes& f) { f[664 + 12] = 1; }, "the header checksum does not match"},
        {"image changed", [](Bytes& f) { f[1024] ^= 1; }, "the MD5 of the images does not match"},
        {"fill changed", [](Bytes& f) { f.back() = 0; }, "the MD5 of the images does not match"},
    }, read_container);
}

TEST_F(PackReader, WalksAHeaderlessPackBySizeWords)
{
    // Two images of 64 and 32 bytes, each recording its own length in the little-endian word at
    // offset 16; the reader steps from one image to the next by that word.
    Bytes good(64 + 32, 0xFF);
    put_le32(&good[16], 64);
    put_le32(&good[64 + 16], 32);
    std::vector<plain_pack_item_t> items;
    ASSERT_TRUE(read_plain_pack(good.data(), good.size(), 2, &items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].offset, 64u);
    EXPECT_EQ(items[1].size, 32u);
    // A size below 20 would end before its own size word. A size of 90 moves image 1 to offset 90,
    // where its word at 106 to 109 lies past the 96-byte end. One extra byte is left behind the
    // last image.
    check_damages(good, {
        {"size under 20", [](Bytes& f) { put_le32(&f[16], 19); }, "image 0 records a size that does not fit the file"},
        {"size past the end", [](Bytes& f) { put_le32(&f[64 + 16], 33); },
         "image 1 records a size that does not fit the file"},
        {"huge size", [](Bytes& f) { put_le32(&f[16], 0xFFFFFFFF); }, "image 0 records a size that does not fit the file"},
        {"cut before a size word", [](Bytes& f) { put_le32(&f[16], 90); }, "image 1 is cut short before its size word"},
        {"bytes behind", [](Bytes& f) { f.push_back(0); }, "bytes follow the last image"},
    }, read_two_images);
}

}  // namespace
