// Reading the debugger's machine-interface records.
#include <gtest/gtest.h>

#include "flash/mi_reply.h"

namespace {

TEST(MiReply, PrintValues)
{
    struct Case {
        std::string reply;
        bool ok;
        int64_t value;
    };
    // A value comes from a console record of the form $N = value. Decimal and 0x hex are read, and
    // text after a hex number, such as a pointer's symbol, is ignored. Anything beyond signed 64
    // bits fails, and so do an empty value, a bare 0x or minus sign, and a $ with no number.
    for (const Case& c : {
             Case{"&\"print  $pc\\n\"\n~\"$1 = (void (*)()) 0x401005 <__bkpt_label>\\n\"\n^done\n", true, 0x401005},
             Case{"~\"$2 = -202\\n\"\n^done\n", true, -202},
             Case{"~\"$12 = 0\\n\"\n", true, 0},
             Case{"~\"$3 = 4294967295\\n\"\n", true, 4294967295},
             Case{"~\"$4 = 0xFFFFFFFFFFFFFFFF\\n\"\n", false, 0},  // beyond 63 bits
             Case{"~\"$5 = 9223372036854775808\\n\"\n", false, 0},
             Case{"~\"warning: 0x10\\n\"\n~\"$6 = 7\\n\"\n", true, 7},  // only a value record counts
             Case{"~\"$7 = \\n\"\n", false, 0},
             Case{"~\"$8 = 0x\\n\"\n", false, 0},
             Case{"~\"$9 = -\\n\"\n", false, 0},
             Case{"~\"$ = 5\\n\"\n", false, 0},
             Case{"~\"$1 = 5\n", false, 0},  // the string is not closed
             Case{"^done\n", false, 0},
             Case{"", false, 0},
             Case{"Connection timed out.", false, 0},
         }) {
        int64_t value = 0;
        EXPECT_EQ(mi_print_value(c.reply, &value), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.reply;
        }
    }
}

TEST(MiReply, CStrings)
{
    std::string out;
    size_t end = 0;
    ASSERT_TRUE(mi_c_string("x\"a\\\"b\\\\c\\n\\101\\0\"y", 1, out, &end));
    EXPECT_EQ(out, std::string("a\"b\\c\nA\0", 8));
    EXPECT_EQ(end, 18u);
    // A missing closing quote, a string that ends in a lone backslash, no quote at the start
    // position and a start past the text all fail.
    EXPECT_FALSE(mi_c_string("\"open", 0, out));
    EXPECT_FALSE(mi_c_string("\"ends in \\", 0, out));
    EXPECT_FALSE(mi_c_string("no quote", 0, out));
    EXPECT_FALSE(mi_c_string("\"", 5, out));
}

TEST(MiReply, RecordsAndFields)
{
    // The class must follow a ^ at the start and end there or at a comma, so ^doneish and a stream
    // record that contains ^done do not match.
    EXPECT_TRUE(mi_is_result("^done", "done"));
    EXPECT_TRUE(mi_is_result("^done,address=\"0x1\"", "done"));
    EXPECT_FALSE(mi_is_result("^doneish", "done"));
    EXPECT_FALSE(mi_is_result("&\"^done\"", "done"));
    EXPECT_TRUE(mi_is_result("^error,msg=\"x\"", "error"));

    // The msg field comes back unescaped; without one, the whole record is returned.
    EXPECT_EQ(mi_error_message("^error,msg=\"No symbol \\\"g_x\\\" in current context.\""),
              "No symbol \"g_x\" in current context.");
    EXPECT_EQ(mi_error_message("^error"), "^error");
    const std::string stop = "*stopped,reason=\"signal-received\",signal-name=\"SIGSEGV\",frame={addr=\"0x0\"}";
    EXPECT_EQ(mi_field(stop, "reason"), "signal-received");
    // Field names match only as a whole, so name does not hit the tail of signal-name, while addr
    // is found inside the nested frame tuple; an unclosed value gives an empty string.
    EXPECT_EQ(mi_field(stop, "name"), "");  // not the tail of signal-name
    EXPECT_EQ(mi_field(stop, "addr"), "0x0");
    EXPECT_EQ(mi_field("*stopped,reason=\"open", "reason"), "");
}

}  // namespace
