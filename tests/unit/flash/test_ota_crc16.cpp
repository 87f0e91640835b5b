/*
 * Checks ota_crc16 against a known value, that empty input returns the seed, and that chaining two
 * calls equals one call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "flash/ota_crc16.h"

TEST(OtaCrc16, CheckValueEmptyAndContinued)
{
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(ota_crc16(0, digits, 9), 0xBB3D);
    EXPECT_EQ(ota_crc16(0, nullptr, 0), 0);
    EXPECT_EQ(ota_crc16(0x1234, nullptr, 0), 0x1234);
    EXPECT_EQ(ota_crc16(ota_crc16(0, digits, 4), digits + 4, 5), 0xBB3D);
}
