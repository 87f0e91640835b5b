/*
 * Checks helpers from app/common.h: calc_crc32 over a byte buffer, ParseNumber's strict
 * decimal-or-hex parse into a uint64_t, the value and errno that parse_int leaves, and read_link,
 * which returns a heap string the caller releases with free.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "app/common.h"
#include "unit/support/scratch.h"

TEST(Crc32, CheckValueAndEmpty)
{
    const char* digits = "123456789";
    // The nine ASCII digits "123456789" must give the CRC-32 check value.
    EXPECT_EQ(calc_crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
    // A null pointer with a length of zero yields 0.
    EXPECT_EQ(calc_crc32(nullptr, 0), 0u);
}

TEST(ParseNumber, Table)
{
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0x1f", true, 31},
        {"0X1F", true, 31},
        {"010", true, 10},
        {"0", true, 0},
        {"18446744073709551615", true, UINT64_MAX},
        {"0xffffffffffffffff", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"0x10000000000000000", false, 0},
        {"0X", false, 0},
        {"", false, 0},
        {"12abc", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"4K", false, 0},
        {" 12", false, 0},
        {"0x1g", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 7 so that each failing case also shows that out is left untouched.
        uint64_t out = 7;
        EXPECT_EQ(ParseNumber(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 7u) << c.text;
    }
    // A null output pointer is refused even when the text is valid.
    EXPECT_FALSE(ParseNumber("1", nullptr));
}

TEST(ParseInt, ErrorNumbers)
{
    struct Case {
        const char* text;
        int value;
        int err;
    } cases[] = {
        {"1234", 1234, 0},
        {"12/", 12, EINVAL},
        {"x12", -1, ERANGE},
        {"/12", -1, ERANGE},
        {"99999999999", -1, ERANGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_int(c.text, nullptr, 10), c.value) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
}

class CommonFiles : public ScratchTest {};

TEST_F(CommonFiles, ReadLinkGrowsPastItsFirstBuffer)
{
    // An 80-byte target, long enough to make read_link grow its first buffer.
    std::string target(80, 'x');
    std::string link = path("l");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char* got = read_link(link.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), target);
    free(got);
    EXPECT_EQ(read_link(path("nolink").c_str()), nullptr);
}
