// The ihex command's two text forms.
#include <gtest/gtest.h>

#include "image/cmd_ihex.h"
#include "unit/support/bytes.h"

namespace {

// Each byte is written as lowercase 0x.. followed by ", ", and a newline follows every 16th byte.
// "};" therefore comes on its own line after exactly 16 bytes, but on the same line after a
// shorter last row. out_hex_len gives the byte count.
TEST(IhexText, CArray)
{
    struct Case {
        Bytes bytes;
        std::string text;
    } cases[] = {
        {{}, "unsigned char out_hex[] = {\n};\nunsigned int out_hex_len = 0;\n"},
        {{0x01, 0x02, 0x03}, "unsigned char out_hex[] = {\n0x01, 0x02, 0x03, };\nunsigned int out_hex_len = 3;\n"},
        {Bytes(16, 0xAB),
         "unsigned char out_hex[] = {\n" + [] {
             std::string line;
             for (int i = 0; i < 16; ++i) line += "0xab, ";
             return line;
         }() + "\n};\nunsigned int out_hex_len = 16;\n"},
        {concat(Bytes(16, 0), {0xFF}),
         "unsigned char out_hex[] = {\n" + [] {
             std::string line;
             for (int i = 0; i < 16; ++i) line += "0x00, ";
             return line;
         }() + "\n0xff, };\nunsigned int out_hex_len = 17;\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c_array_text(c.bytes), c.text) << hex_of(c.bytes);
}

TEST(IhexText, HexString)
{
    // Each byte becomes two lowercase hex digits with no separator; the full run 0..255 must match
    // the hex_of helper.
    EXPECT_EQ(hex_string_text({}), "");
    EXPECT_EQ(hex_string_text({0x0A, 0xFF}), "0aff");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(hex_string_text(all), hex_of(all));
}

}  // namespace
