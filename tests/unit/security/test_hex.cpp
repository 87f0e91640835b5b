/*
 * Checks the hex helpers against fixed cases. buf_strinng_hex turns hex text into bytes in its own
 * buffer, hex_to_bytes writes into a bounded output, store_value writes little-endian values of a
 * given width, dump_hex prints lines, and CheckImageMagic tests for "ZEVO" at offset 4. Each
 * refusal case also checks what it leaves behind: an untouched buffer, a zeroed count, or a
 * printed message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "security/hex.h"
#include "security/image_magic.h"
#include "app/le_bytes.h"

// A refused text leaves the buffer as it was. For "aa0-" the first byte still reads 0x61, so every
// pair is checked before any byte is written, and an odd length is refused before any pair is
// looked at.
TEST(BufStrinngHex, ConvertsInPlaceOrRefuses)
{
    struct Case {
        const char* text;
        int result;
        const char* bytes_hex;  // start of the buffer afterwards, as hex of the bytes
        const char* message;
    } cases[] = {
        {"0A1b", 2, "0a1b", ""},
        {"00ffFF7e", 4, "00ffff7e", ""},
        {"", 0, "", ""},
        {"0G", 0, "3047", "s[] = 0Gerror hexstring0G ,can't cover to hex\n"},
        {"aa0-", 0, "6161302d", "s[] = 0-error hexstring0- ,can't cover to hex\n"},
        {"abc", 0, "616263", "error hexstring length 3 is odd ,can't cover to hex\n"},
        {"12 4", 0, "31322034", "s[] =  4error hexstring 4 ,can't cover to hex\n"},
    };
    for (const Case& c : cases) {
        std::string buf = c.text;
        testing::internal::CaptureStdout();
        int result = buf_strinng_hex(reinterpret_cast<uint8_t*>(&buf[0]), static_cast<uint32_t>(buf.size()));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.text;
        std::string start;
        char two[3];
        // Only the first strlen(bytes_hex) / 2 bytes are compared, the bytes the result occupies;
        // for "0A1b" that is 2.
        for (size_t i = 0; i < strlen(c.bytes_hex) / 2; ++i) {
            snprintf(two, sizeof(two), "%02x", static_cast<uint8_t>(buf[i]));
            start += two;
        }
        EXPECT_EQ(start, c.bytes_hex) << c.text;
        EXPECT_EQ(printed, c.message) << c.text;
    }
}

TEST(HexToBytes, ChecksTextAndCapacity)
{
    struct Case {
        const char* text;
        uint32_t capacity;
        bool ok;
        uint32_t count;
    } cases[] = {
        {"0102aBcD", 4, true, 4}, {"0102aBcD", 8, true, 4}, {"0102aBcD", 3, false, 0},
        {"", 0, true, 0},         {"010", 4, false, 0},     {"01zz", 4, false, 0},
        {"01\n", 4, false, 0},
    };
    for (const Case& c : cases) {
        uint8_t out[9];
        // The 0xee fill lets out[capacity] show whether anything was written past the capacity,
        // and count starts at 99 to show that a refusal resets it to 0.
        memset(out, 0xee, sizeof(out));
        uint32_t count = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(hex_to_bytes(c.text, out, c.capacity, &count), c.ok) << c.text;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, c.count) << c.text;
        // Every refusal prints a message and every success prints nothing.
        EXPECT_EQ(printed.empty(), c.ok) << c.text;
        EXPECT_EQ(out[c.capacity], 0xee) << "wrote past the capacity: " << c.text;
    }
    uint8_t out[4];
    uint32_t count = 5;
    EXPECT_TRUE(hex_to_bytes("0102aBcD", out, 4, &count));
    EXPECT_EQ(0, memcmp(out, "\x01\x02\xab\xcd", 4));
    EXPECT_FALSE(hex_to_bytes(nullptr, out, 4, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(hex_to_bytes("00", nullptr, 4, &count));
    EXPECT_FALSE(hex_to_bytes("00", out, 4, nullptr));
}

TEST(StoreValue, Widths)
{
    uint8_t out[8];
    memset(out, 0xee, sizeof(out));
    // Width 8 writes the 32-bit value followed by four zero bytes.
    EXPECT_EQ(store_value(out, 0x12345678, 8), 0);
    EXPECT_EQ(0, memcmp(out, "\x78\x56\x34\x12\x00\x00\x00\x00", 8));
    memset(out, 0xee, sizeof(out));
    EXPECT_EQ(store_value(out, 0x12345678, 4), 0);
    EXPECT_EQ(0, memcmp(out, "\x78\x56\x34\x12\xee", 5));
    EXPECT_EQ(store_value(out, 0x12345678, 2), 0);
    EXPECT_EQ(0, memcmp(out, "\x78\x56\x34\x12\xee", 5));
    memset(out, 0xee, sizeof(out));
    // Width 2 writes only the low two bytes. Widths 3 and 1 return -1 and leave out[2] untouched.
    EXPECT_EQ(store_value(out, 0xABCD, 2), 0);
    EXPECT_EQ(0, memcmp(out, "\xcd\xab\xee", 3));
    EXPECT_EQ(store_value(out, 1, 3), -1);
    EXPECT_EQ(store_value(out, 1, 1), -1);
    EXPECT_EQ(out[2], 0xee);
}

TEST(DumpHex, SixteenToALine)
{
    uint8_t data[17];
    for (int i = 0; i < 17; ++i) data[i] = static_cast<uint8_t>(i);
    testing::internal::CaptureStdout();
    dump_hex(data, 17);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10 \n");
    testing::internal::CaptureStdout();
    dump_hex(data, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(CheckImageMagic, ZevoAtFour)
{
    auto image = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The magic is a case-sensitive "ZEVO" at bytes 4 to 7, so it is not found at offset 0 or in
    // fewer than 8 bytes.
    EXPECT_TRUE(CheckImageMagic(image("\x01\x02\x03\x04ZEVOZEVO")));
    EXPECT_TRUE(CheckImageMagic(image("abcdZEVO")));
    EXPECT_FALSE(CheckImageMagic(image("abcdZEV")));
    EXPECT_FALSE(CheckImageMagic(image("")));
    EXPECT_FALSE(CheckImageMagic(image("ZEVOabcd")));
    EXPECT_FALSE(CheckImageMagic(image("abcdzevo")));
}
