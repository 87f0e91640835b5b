/*
 * Checks that generate_pkey_list writes a set of named public keys into a caller buffer. The
 * layout is an 8-byte header of a magic word and total length, then, for each key, an 8-byte name,
 * a 4-byte type and the key bytes. The total written is returned through len, and the capacity
 * must be at least that total.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "security/pkey_list.h"

namespace {

// The record is zeroed first, so short names are NUL-padded; at most PKEY_NAME_LEN bytes are
// copied, and bytes must outlive the record.
pkey_item_t key(const char* name, int type, const std::vector<uint8_t>& bytes)
{
    pkey_item_t it;
    memset(&it, 0, sizeof(it));
    memcpy(it.name, name, std::min<size_t>(strlen(name), PKEY_NAME_LEN));
    it.type = type;
    it.data = bytes.data();
    it.len = static_cast<uint32_t>(bytes.size());
    return it;
}

TEST(PkeyList, OneRsaKey)
{
    std::vector<uint8_t> modulus(128);
    for (size_t i = 0; i < modulus.size(); i++) modulus[i] = static_cast<uint8_t>(i * 3);
    pkey_items_t items{};
    items.count = 1;
    items.items[0] = key("key1", 1, modulus);
    std::vector<uint8_t> out(512, 0xEE);
    uint32_t len = 0;
    ASSERT_EQ(generate_pkey_list(&items, out.data(), static_cast<uint32_t>(out.size()), &len), 0);
    // 8 header bytes, 12 entry-head bytes and the 128-byte modulus make 148.
    ASSERT_EQ(len, 148u);
    const uint8_t head[] = {0x4F, 0xC0, 0xE2, 0xEC, 148, 0, 0, 0, 'k', 'e', 'y', '1', 0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> expect(sizeof(head) + modulus.size());
    std::copy(std::begin(head), std::end(head), expect.begin());
    std::copy(modulus.begin(), modulus.end(), expect.begin() + sizeof(head));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 148), expect);
}

TEST(PkeyList, EmptyAndSeveralKeys)
{
    pkey_items_t items{};
    std::vector<uint8_t> out(1024);
    uint32_t len = 0;
    // An empty set writes only the 8-byte header, and a capacity of exactly 8 is enough.
    ASSERT_EQ(generate_pkey_list(&items, out.data(), 8, &len), 0);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), (std::vector<uint8_t>{0x4F, 0xC0, 0xE2, 0xEC, 8, 0, 0, 0}));

    std::vector<uint8_t> rsa(256, 0x22);
    std::vector<uint8_t> ecc(40, 0x33);
    items.count = 2;
    items.items[0] = key("longkeyname", 2, rsa);
    items.items[1] = key("ec", 4, ecc);
    ASSERT_EQ(generate_pkey_list(&items, out.data(), static_cast<uint32_t>(out.size()), &len), 0);
    // The second entry starts at 8 + 12 + 256 = 276, so its type is at 284 and its data at 288.
    EXPECT_EQ(len, 8u + 12 + 256 + 12 + 40);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 8), 8), "longkeyn");
    EXPECT_EQ(out[16], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 276)), "ec");
    EXPECT_EQ(out[284], 4);
    EXPECT_EQ(out[288], 0x33);
}

TEST(PkeyList, Refusals)
{
    pkey_items_t items{};
    std::vector<uint8_t> rsa(128, 1);
    items.count = 1;
    items.items[0] = key("k", 1, rsa);
    std::vector<uint8_t> out(1024);
    uint32_t len = 99;
    // A capacity of 147 is one byte short of the 148 needed, and the refusal also resets len to 0.
    EXPECT_EQ(generate_pkey_list(&items, out.data(), 147, &len), -1);
    EXPECT_EQ(len, 0u);
    items.count = PKEY_MAX_ITEMS + 1;
    EXPECT_EQ(generate_pkey_list(&items, out.data(), 1024, &len), -1);
    EXPECT_EQ(generate_pkey_list(nullptr, out.data(), 1024, &len), -1);
    EXPECT_EQ(generate_pkey_list(&items, nullptr, 1024, &len), -1);
}

}  // namespace
