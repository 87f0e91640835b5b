#include <gtest/gtest.h>

#include <string>

#include "app/terminal_text.h"

namespace {

TEST(TerminalText, ControlCharactersAreShownEscaped)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // é € 😀
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                    // U+00A0, the first after the C1 controls
        {"a\nb", "a\\x0ab"},                                  // a forged listing line
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},           // a terminal title
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"tab\there\r", "tab\\x09here\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                  // U+009B, the C1 CSI, in UTF-8
        {"\x9b" "31m", "\\x9b31m"},                           // the same as a lone byte
        {"caf\xe9", "caf\\xe9"},                              // Latin-1
        {"\xc3", "\\xc3"},                                    // a sequence cut short
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},                           // overlong "/"
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                  // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},         // past U+10FFFF
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_text(c.text), c.shown) << c.shown;
        EXPECT_EQ(has_control_characters(c.text), c.shown != c.text) << c.shown;
    }
}

}  // namespace
