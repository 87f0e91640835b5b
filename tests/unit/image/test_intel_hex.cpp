/*
 * Tests writeIntelHex, which writes a block of bytes as Intel HEX records at a base address with a
 * given number of data bytes per record and an optional end record. The tests check exact record
 * text and the checksum that makes each record's bytes sum to zero, and that data records never
 * span a 64 KiB page. objcopy and srec_cat must read each file back to the original bytes.
 */
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "image/intel_hex.h"
#include "package_fixture.h"

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string hex_of(const Bytes& data, uint32_t base, bool end = true)
{
    std::ostringstream out;
    EXPECT_TRUE(writeIntelHex(data, out, 16, base, end));
    return out.str();
}

// Uppercase hex, the case writeIntelHex's records use.
std::string digits(const Bytes& data)
{
    std::string out;
    char two[3];
    for (uint8_t b : data) {
        snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

}  // namespace

class IntelHexTest : public PackageTest {
protected:
    // The bytes objcopy and srec_cat read back from a HEX file, relative to `base`.
    void expect_peers_read(const std::string& hex, uint32_t base, const Bytes& data)
    {
        write("in.hex", hex);
        // objcopy's binary output starts at the lowest address in the file, so it equals data with
        // no offset.
        run("objcopy -I ihex -O binary in.hex objcopy.bin");
        EXPECT_EQ(read("objcopy.bin"), data) << "objcopy";
        // srec_cat needs the base subtracted explicitly to put the first byte at offset 0.
        run("srec_cat in.hex -Intel -offset -" + std::to_string(base) + " -o srec.bin -Binary");
        EXPECT_EQ(read("srec.bin"), data) << "srec_cat";
    }
};

TEST_F(IntelHexTest, SixteenBytes)
{
    Bytes data = random_bytes(16, 1);
    // The checksum sum starts at the byte count 0x10; the address 0000 and type 00 of the data
    // record add nothing.
    uint8_t sum = 0x10;
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(lines_of(hex_of(data, 0x10000000)),
              (std::vector<std::string>{":020000041000EA", ":10000000" + digits(data) + digits({static_cast<uint8_t>(-sum)}),
                                        ":00001000F0", ":0400000510000000E7", ":00000001FF"}));
    // The checksum makes every record's bytes sum to 0 modulo 256.
    for (const std::string& line : lines_of(hex_of(data, 0x10000000))) {
        unsigned sum = 0;
        // Every byte pair between the colon and the line end is added, the checksum included.
        for (size_t i = 1; i + 1 < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
        EXPECT_EQ(sum % 256, 0u) << line;
    }
    expect_peers_read(hex_of(data, 0x10000000), 0x10000000, data);
}

TEST_F(IntelHexTest, FullRecordsLeaveAnEmptyRecordAndNoEndWhenNotAsked)
{
    std::vector<std::string> lines = lines_of(hex_of(random_bytes(32, 2), 0x10000000, false));
    // 32 bytes give an extended-address record, two full data records, an empty record at 0x0020
    // and the start-address record, with no end record.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], ":00002000E0");
    EXPECT_EQ(lines[4], ":0400000510000000E7");
    // Even empty data gives an extended-address record, an empty record at the base and a start
    // address.
    EXPECT_EQ(lines_of(hex_of(Bytes(), 0x8000)),
              (std::vector<std::string>{":020000040000FA", ":00800000" "80", ":040000050000800077", ":00000001FF"}));
}

TEST_F(IntelHexTest, RecordsNeverCrossA64KiBBoundary)
{
    struct Case {
        uint32_t base;
        size_t len;
        int extended;  // extended address records expected
    } cases[] = {
        {0x1000FFF8, 0x30, 2},       // unaligned: the record before the boundary is cut short
        {0x10000000, 0x20000, 3},    // aligned: a new page after every 64 KiB
        {0x0001FFFF, 2, 2},
        {0xFFFFFFF0, 0x10, 2},       // up to the last address
    };
    for (const Case& c : cases) {
        Bytes data = random_bytes(c.len, c.base);
        std::string hex = hex_of(data, c.base);
        int extended = 0;
        uint32_t upper = 0;
        uint32_t expected = c.base;  // where the next data byte belongs
        for (const std::string& line : lines_of(hex)) {
            uint32_t count = std::stoul(line.substr(1, 2), nullptr, 16);
            uint32_t address = std::stoul(line.substr(3, 4), nullptr, 16);
            uint32_t type = std::stoul(line.substr(7, 2), nullptr, 16);
            if (type == 4) {
                ++extended;
                upper = std::stoul(line.substr(9, 4), nullptr, 16);
            }
            if (type != 0 || count == 0) continue;
            // No data record may run past the end of its 64 KiB page.
            EXPECT_LE(address + count, 0x10000u) << line;
            // Each data record's full address must continue exactly where the previous one ended,
            // so bytes are neither skipped nor repeated.
            EXPECT_EQ(upper << 16 | address, expected) << line;
            expected += count;
        }
        EXPECT_EQ(extended, c.extended) << std::hex << c.base;
        if (c.base != 0xFFFFFFF0) expect_peers_read(hex, c.base, data);
    }
}

TEST_F(IntelHexTest, RefusesBlocksPastTheAddressSpace)
{
    std::ostringstream out;
    // 0x11 bytes from 0xFFFFFFF0 would end one byte past the 32-bit address space.
    EXPECT_FALSE(writeIntelHex(random_bytes(0x11, 3), out, 16, 0xFFFFFFF0, true));
    // Record lengths 0 and 256 are refused; the count field of a record is a single byte.
    EXPECT_FALSE(writeIntelHex(random_bytes(1, 3), out, 0, 0, true));
    EXPECT_FALSE(writeIntelHex(random_bytes(1, 3), out, 256, 0, true));
    // A refused block writes nothing to the stream.
    EXPECT_EQ(out.str(), "");
}
