#include <gtest/gtest.h>

#include <string>

#include "app/terminal_text.h"

namespace {

// A name shows as it is, or with every character that would not stand for itself
// escaped; only control characters make it unusable as a host file name.
TEST(TerminalText, ControlAndFormatCharactersAndTheBackslashAreShownEscaped)
{
    const struct {
        std::string text;
        std::string shown;
        bool control;
    } cases[] = {
        {"", "", false},
        {"plain name.txt", "plain name.txt", false},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false},  // é € 😀
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp", false},             // U+00A0, the first after the C1 controls
        {"a\nb", "a\\x0ab", true},                           // a forged listing line
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", true},    // a terminal title
        {"\x1b[2J", "\\x1b[2J", true},
        {std::string("nul\0", 4), "nul\\x00", true},
        {"tab\there\r", "tab\\x09here\\x0d", true},
        {"del\x7f", "del\\x7f", true},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m", true},           // U+009B, the C1 CSI, in UTF-8
        {"\x9b" "31m", "\\x9b31m", true},                    // the same as a lone byte
        {"caf\xe9", "caf\\xe9", true},                       // Latin-1
        {"\xc3", "\\xc3", true},                             // a sequence cut short
        {"\xe2\x82", "\\xe2\\x82", true},
        {"\xc0\xaf", "\\xc0\\xaf", true},                    // overlong "/"
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", true},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", true},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", true},  // past U+10FFFF
        {"\xff\xfe", "\\xff\\xfe", true},
        {"\\x1b", "\\\\x1b", false},                        // four characters, not an escaped ESC
        {"a\\b\\", "a\\\\b\\\\", false},
        {"x\xe2\x80\xae" "gpj.exe", "x\\u202egpj.exe", false},  // right-to-left override
        {"line\xe2\x80\xa8sep", "line\\u2028sep", false},     // line separator
        {"para\xe2\x80\xa9", "para\\u2029", false},           // paragraph separator
        {"zero\xe2\x80\x8bwidth", "zero\\u200bwidth", false},  // zero-width space
        {"\xef\xbb\xbf" "bom", "\\ufeffbom", false},
        {"soft\xc2\xadhyphen", "soft\\u00adhyphen", false},
        {"\xe2\x81\xa6isolate\xe2\x81\xa9", "\\u2066isolate\\u2069", false},
        {"tag\xf3\xa0\x80\x81", "tag\\U000e0001", false},     // U+E0001, past U+FFFF
        {"\xe2\x80\xaf\xe2\x80\x90", "\xe2\x80\xaf\xe2\x80\x90", false},  // U+202F, U+2010: seen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_text(c.text), c.shown) << c.shown;
        EXPECT_EQ(has_control_characters(c.text), c.control) << c.shown;
    }
}

}  // namespace
