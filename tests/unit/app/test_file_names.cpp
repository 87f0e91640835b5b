/*
 * Checks is_safe_file_name on a table: single components with spaces, commas, leading dots or
 * UTF-8 pass; empty, dot names, slashes, backslashes, ESC and DEL fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/file_names.h"

TEST(FileNames, SafeFileNames)
{
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"boot", true},   {"..a", true},  {"a b,c", true}, {"", false},     {".", false},
        {"..", false},    {"a/b", false}, {"dir/", false}, {"/x", false},   {"../x", false},
        {"a\\b", false}, {std::string("a\x1b"), false}, {std::string("a\x7f"), false}, {"\xc3\xa9t\xc3\xa9", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
}
