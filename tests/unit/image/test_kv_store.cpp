#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/kv_store.h"
#include "unit/support/bytes.h"

namespace {

Bytes erased(uint32_t blocks, uint32_t size)
{
    return Bytes(size_t{blocks} * size, 0xFF);
}

int set(kv_store_t& kv, const std::string& key, const std::string& value)
{
    return kv_set(&kv, key.c_str(), reinterpret_cast<const uint8_t*>(value.data()), static_cast<int>(value.size()));
}

std::string value_of(const kv_store_t& kv, const kv_item_info_t& item)
{
    const uint8_t* b = kv.image + kv.blocks[item.block].base + item.value;
    return std::string(b, b + item.value_len);
}

// Every item of a block as (key, value, version, live), in order.
struct Seen {
    std::string key;
    std::string value;
    int version;
    bool live;
    bool operator==(const Seen& o) const
    {
        return key == o.key && value == o.value && version == o.version && live == o.live;
    }
};

std::vector<Seen> items_of(const kv_store_t& kv, uint32_t block)
{
    std::vector<Seen> out;
    kv_item_info_t item;
    for (uint32_t pos = 0; kv_parse_item(&kv, block, pos, &item) == 0; pos = item.next) {
        const uint8_t* b = kv.image + kv.blocks[block].base;
        out.push_back({std::string(b + item.start, b + item.start + item.key_len), value_of(kv, item), item.version,
                       item.erase != 0});
    }
    return out;
}

}  // namespace

TEST(KvStore, RecordLayout)
{
    Bytes image = erased(2, 4096);
    kv_item_t items[] = {{"ab", "x", 1}, {"n", "50", 0}, {"w", "abc", 0}, {"neg", " -7", 0}};
    uint32_t len = 0;
    ASSERT_EQ(kv_build_image(2, 4096, items, 4, image.data(), &len), 0);
    EXPECT_EQ(len, 8192u);
    Bytes first(image.begin(), image.begin() + 16);
    EXPECT_EQ(first, (Bytes{0x61, 0x62, 0x00, 0x01, 0x08, 0x01, 0x3D, 0x78, 0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                            0xFF}));
    // "n" = 50 as four little-endian bytes: K 1, V 4, S = round4(11) = 12, at 16.
    Bytes second(image.begin() + 16, image.begin() + 32);
    EXPECT_EQ(second, (Bytes{'n', 0, 4, 0x04, 1, '=', 0x32, 0, 0, 0, 0x04, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(le32(image, 32 + 6), 0u) << "letters read as atoi give 0";
    EXPECT_EQ(le32(image, 48 + 8), 0xFFFFFFF9u);
    // Nothing else was written; the last block is kept empty for collection.
    EXPECT_TRUE(std::all_of(image.begin() + 68, image.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(KvStore, RefusedItems)
{
    struct Case {
        std::string key;
        std::string value;
        int is_string;
        bool ok;
    } cases[] = {
        {"empty", "", 1, false},
        {std::string(64, 'k'), "v", 1, false},
        {"", "v", 1, false},
        {std::string(63, 'k'), std::string(434, 'v'), 1, true},  // key + value = 497
        {std::string(63, 'k'), std::string(435, 'v'), 1, false},
        {"num", "", 0, true},  // an unquoted empty value is the number 0
        {"a=b", "v", 1, true},
        // A line feed in a key would make the record read back as a text line.
        {"a=b\nc", "v", 1, false},
        {"line\nfeed", "v", 1, false},
    };
    for (const Case& c : cases) {
        Bytes image = erased(2, 4096);
        kv_item_t item{c.key, c.value, c.is_string};
        uint32_t len = 0;
        testing::internal::CaptureStdout();
        int result = kv_build_image(2, 4096, &item, 1, image.data(), &len);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result == 0, c.ok) << c.key.size() << "+" << c.value.size();
        EXPECT_EQ(out, c.ok ? "" : "set key:" + c.key + " failed.\n");
    }
}

TEST(KvStore, BlockSizes)
{
    for (uint32_t size : {0u, 2u, 4098u, 65536u, 131072u}) EXPECT_FALSE(kv_block_size_ok(size)) << size;
    for (uint32_t size : {4u, 512u, 4096u, 65532u}) EXPECT_TRUE(kv_block_size_ok(size)) << size;
    Bytes image = erased(2, 8);
    kv_store_t kv;
    EXPECT_EQ(kv_init(&kv, image.data(), 2, 6), -1);
    EXPECT_EQ(kv_init(&kv, image.data(), 0, 8), -1);
    kv_item_t item{"a", "b", 1};
    uint32_t len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kv_build_image(2, 0, &item, 1, image.data(), &len), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kv2x init failed.\n");
}

TEST(KvStore, SettingAKeyAgain)
{
    Bytes image = erased(2, 256);
    kv_store_t kv;
    ASSERT_EQ(kv_init(&kv, image.data(), 2, 256), 0);
    EXPECT_EQ(kv.bid, 0u);
    EXPECT_EQ(kv.gc_id, 1);
    EXPECT_EQ(set(kv, "mode", "fast"), 4);
    Bytes before = image;
    EXPECT_EQ(set(kv, "mode", "fast"), 4);
    EXPECT_EQ(image, before) << "the same value writes nothing";
    EXPECT_EQ(set(kv, "mode", "slow"), 4);
    EXPECT_EQ(items_of(kv, 0), (std::vector<Seen>{{"mode", "fast", 1, false}, {"mode", "slow", 2, true}}));
    kv_item_info_t found;
    ASSERT_EQ(kv_find(&kv, "mode", &found), 0);
    EXPECT_EQ(value_of(kv, found), "slow");
    EXPECT_EQ(kv_find(&kv, "mod", &found), -1);
    EXPECT_EQ(kv.blocks[0].count, 1);
    EXPECT_EQ(kv.blocks[0].kv_size, 20);
    EXPECT_EQ(kv.blocks[0].diry_size, 20);
}

TEST(KvStore, CollectionReclaimsDeletedRecords)
{
    // Blocks of 64 bytes hold three 16-byte records (the last 4 bytes stay unused).
    Bytes image = erased(2, 64);
    kv_store_t kv;
    ASSERT_EQ(kv_init(&kv, image.data(), 2, 64), 0);
    for (const char* v : {"1111", "2222", "3333"}) ASSERT_EQ(set(kv, "k", v), 4);
    EXPECT_EQ(kv.blocks[0].write_offset, 48);
    ASSERT_EQ(set(kv, "k", "4444"), 4);
    // The live record moved into block 1 (one version on), block 0 was erased and is
    // now the collection block; the new value follows the moved one.
    EXPECT_EQ(kv.gc_id, 0);
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + 64, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(items_of(kv, 1), (std::vector<Seen>{{"k", "3333", 4, false}, {"k", "4444", 5, true}}));
}

TEST(KvStore, FullStoreFailsInsteadOfLooping)
{
    Bytes image = erased(3, 64);
    kv_store_t kv;
    ASSERT_EQ(kv_init(&kv, image.data(), 3, 64), 0);
    int stored = 0;
    for (int i = 0; i < 10 && set(kv, "k" + std::to_string(i), "vvvv") == 4; ++i) ++stored;
    // Three records in each of the two blocks outside the collection block; collection
    // moves one block's records over but wins no room, so the seventh fails.
    EXPECT_EQ(stored, 6);
    for (int i = 0; i < stored; ++i) {
        kv_item_info_t item;
        ASSERT_EQ(kv_find(&kv, ("k" + std::to_string(i)).c_str(), &item), 0) << i;
        EXPECT_EQ(value_of(kv, item), "vvvv");
    }
}

TEST(KvStore, InitKeepsTheNewerOfTwoRecords)
{
    struct Case {
        uint8_t first;
        uint8_t second;
        std::string live;
    } cases[] = {{1, 2, "b"}, {2, 1, "a"}, {255, 1, "b"}, {1, 255, "a"}};
    for (const Case& c : cases) {
        Bytes image = erased(3, 128);
        kv_store_t kv;
        ASSERT_EQ(kv_init(&kv, image.data(), 3, 128), 0);
        ASSERT_EQ(kv_write_item(&kv, 0, "key", reinterpret_cast<const uint8_t*>("a"), 1, c.first), 0);
        ASSERT_EQ(kv_write_item(&kv, 1, "key", reinterpret_cast<const uint8_t*>("b"), 1, c.second), 0);
        ASSERT_EQ(kv_init(&kv, image.data(), 3, 128), 0);
        kv_item_info_t item;
        ASSERT_EQ(kv_find(&kv, "key", &item), 0);
        EXPECT_EQ(value_of(kv, item), c.live) << int{c.first} << " vs " << int{c.second};
        // The older record went with its block, the only record in it.
        uint32_t gone = c.live == "a" ? 1 : 0;
        EXPECT_TRUE(items_of(kv, gone).empty());
    }
}

TEST(KvStore, TextLines)
{
    Bytes image = erased(3, 128);
    Bytes lines = bytes_of("serial=A1B2\r\nregion=eu\n");
    std::copy(lines.begin(), lines.end(), image.begin());
    kv_store_t kv;
    ASSERT_EQ(kv_init(&kv, image.data(), 3, 128), 0);
    EXPECT_EQ(kv.blocks[0].count, 2);
    EXPECT_EQ(kv.blocks[0].text_count, 2);
    kv_item_info_t item;
    ASSERT_EQ(kv_find(&kv, "serial", &item), 0);
    EXPECT_EQ(item.binary, 0);
    EXPECT_EQ(value_of(kv, item), "A1B2\r");
    // A new value goes to a block without text lines and wins over the line, which stays.
    ASSERT_EQ(set(kv, "region", "us"), 2);
    ASSERT_EQ(kv_find(&kv, "region", &item), 0);
    EXPECT_EQ(item.binary, 1);
    EXPECT_NE(item.block, 0u);
    EXPECT_EQ(value_of(kv, item), "us");
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), image.begin()));
}

TEST(KvStore, ArbitraryImagesStayInsideTheirBlocks)
{
    // Whatever a block holds (records cut at the block end, lengths pointing past it),
    // loading and setting read and write only inside it; the sanitizers watch this.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const uint32_t size = 64;
        std::vector<uint8_t> storage(size_t{3} * size + 64, 0xAA);
        uint8_t* image = storage.data() + 32;
        for (uint32_t i = 0; i < 3 * size; ++i) {
            uint32_t r = rng();
            image[i] = r % 5 == 0 ? 0 : r % 7 == 0 ? '=' : r % 11 == 0 ? '\n' : static_cast<uint8_t>(r >> 8);
        }
        // A record head at the very end of block 0 that claims a long value.
        image[size - 6] = 'k';
        image[size - 5] = 0;
        image[size - 4] = 0xFF;
        image[size - 3] = 0x07;
        image[size - 1] = '=';
        kv_store_t kv;
        ASSERT_EQ(kv_init(&kv, image, 3, size), 0);
        set(kv, "key", "value");
        kv_item_info_t item;
        kv_find(&kv, "key", &item);
        for (uint32_t i = 0; i < 32; ++i) {
            ASSERT_EQ(storage[i], 0xAA);
            ASSERT_EQ(storage[32 + 3 * size + i], 0xAA);
        }
    }
}
