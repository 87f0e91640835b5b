#include <gtest/gtest.h>

#include <string>

#include "app/terminal_text.h"

namespace {

// A name shows as it is, or with every character that would not stand for itself
// escaped; only control characters make it unusable as a host file name. A line handed
// on to another program is refused for ASCII control characters alone.
TEST(TerminalText, ControlAndFormatCharactersAndTheBackslashAreShownEscaped)
{
    const struct {
        std::string text;
        std::string shown;
        bool control;
        bool ascii_control;  // a byte below 0x20, or DEL
    } cases[] = {
        {"", "", false, false},
        {"plain name.txt", "plain name.txt", false, false},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false,
         false},  // é € 😀
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp", false, false},             // U+00A0, the first after the C1 controls
        {"a\nb", "a\\x0ab", true, true},                            // a forged listing line
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", true, true},     // a terminal title
        {"\x1b[2J", "\\x1b[2J", true, true},
        {std::string("nul\0", 4), "nul\\x00", true, true},
        {"tab\there\r", "tab\\x09here\\x0d", true, true},
        {"del\x7f", "del\\x7f", true, true},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m", true, false},           // U+009B, the C1 CSI, in UTF-8
        {"\x9b" "31m", "\\x9b31m", true, false},                    // the same as a lone byte
        {"caf\xe9", "caf\\xe9", true, false},                       // Latin-1
        {"\xc3", "\\xc3", true, false},                             // a sequence cut short
        {"\xe2\x82", "\\xe2\\x82", true, false},
        {"\xc0\xaf", "\\xc0\\xaf", true, false},                    // overlong "/"
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", true, false},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", true, false},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", true, false},  // past U+10FFFF
        {"\xff\xfe", "\\xff\\xfe", true, false},
        {"\\x1b", "\\\\x1b", false, false},                        // four characters, not an escaped ESC
        {"a\\b\\", "a\\\\b\\\\", false, false},
        {"x\xe2\x80\xae" "gpj.exe", "x\\u202egpj.exe", false, false},  // right-to-left override
        {"line\xe2\x80\xa8sep", "line\\u2028sep", false, false},     // line separator
        {"para\xe2\x80\xa9", "para\\u2029", false, false},           // paragraph separator
        {"zero\xe2\x80\x8bwidth", "zero\\u200bwidth", false, false},  // zero-width space
        {"\xef\xbb\xbf" "bom", "\\ufeffbom", false, false},
        {"soft\xc2\xadhyphen", "soft\\u00adhyphen", false, false},
        {"\xe2\x81\xa6isolate\xe2\x81\xa9", "\\u2066isolate\\u2069", false, false},
        {"tag\xf3\xa0\x80\x81", "tag\\U000e0001", false, false},     // U+E0001, past U+FFFF
        {"\xe2\x80\xaf\xe2\x80\x90", "\xe2\x80\xaf\xe2\x80\x90", false, false},  // U+202F, U+2010: seen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_text(c.text), c.shown) << c.shown;
        EXPECT_EQ(has_control_characters(c.text), c.control) << c.shown;
        EXPECT_EQ(has_ascii_control_characters(c.text), c.ascii_control) << c.shown;
    }
}

}  // namespace
