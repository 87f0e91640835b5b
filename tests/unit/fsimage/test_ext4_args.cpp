/*
 * Checks ext4_parse_args on argv-style words. It covers the defaults of a fresh argument set and
 * the agreement of short, long, attached and grouped option forms. It also covers how numbers are
 * converted, when parsing reports a version request or an error, and that a failed parse leaves a
 * later parse on a new object unaffected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsimage/cmd_ext4.h"

namespace {

// Puts "ext4" in front as argv[0] and ends argv with a null pointer, as main receives it. The char
// pointers point into the by-value copy of `words`, which lives until the call returns.
int parse(std::vector<std::string> words, ext4_args_t& args)
{
    words.insert(words.begin(), "ext4");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return ext4_parse_args(static_cast<int>(words.size()), argv.data(), args);
}

}  // namespace

TEST(Ext4Args, Defaults)
{
    ext4_args_t args;
    ASSERT_EQ(parse({}, args), kExt4ParseOk);
    EXPECT_EQ(args.block_size, 4096);
    EXPECT_EQ(args.fs_type, 4);
    EXPECT_EQ(args.input, "");
    EXPECT_FALSE(args.has_data);
    EXPECT_EQ(args.mount_point, "/");
    EXPECT_FALSE(args.wpart || args.verbose || args.list || args.print);
}

TEST(Ext4Args, ShortAndLongFormsAgree)
{
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-i", "a.img", "-b", "1024", "-e", "3", "-d", "root", "-m", "/mp/", "-v", "-l", "-p"},
          std::vector<std::string>{"--input", "a.img", "--block", "1024", "--ext", "3", "--data", "root", "--mount",
                                   "/mp/", "--verbose", "--list", "--print"},
          std::vector<std::string>{"--input=a.img", "-b1024", "-e3", "-droot", "--mount=/mp/", "-vlp"}}) {
        ext4_args_t args;
        ASSERT_EQ(parse(words, args), kExt4ParseOk) << words[0];
        EXPECT_EQ(args.input, "a.img");
        EXPECT_EQ(args.block_size, 1024);
        EXPECT_EQ(args.fs_type, 3);
        EXPECT_TRUE(args.has_data);
        EXPECT_EQ(args.data, "root");
        EXPECT_EQ(args.mount_point, "/mp/");
        EXPECT_TRUE(args.verbose && args.list && args.print);
        EXPECT_FALSE(args.wpart);
    }
}

// From the rows: "abc" reads as 0, and "3x" reads as 3. A value too large for an int stops at
// 2147483647. Parsing stops at -x: "-x -b 512" keeps 4096, and "-b 512 -x -q" keeps 512 and never
// meets the unknown -q. An unknown option before -x is an error.
TEST(Ext4Args, Table)
{
    struct Case {
        std::vector<std::string> words;
        int result;
        int block_size;
        int fs_type;
    } cases[] = {
        {{"-b", "abc"}, kExt4ParseOk, 0, 4},        // not a number reads as 0, refused later
        {{"-e", "3x"}, kExt4ParseOk, 4096, 3},      // digits up to the first other character
        {{"-b", "99999999999"}, kExt4ParseOk, 2147483647, 4},
        {{"-x", "-b", "512"}, kExt4ParseVersion, 4096, 4},
        {{"-b", "512", "-x", "-q"}, kExt4ParseVersion, 512, 4},
        {{"-q", "-x"}, kExt4ParseError, 4096, 4},
        {{"-i"}, kExt4ParseError, 4096, 4},
        {{"--bogus"}, kExt4ParseError, 4096, 4},
        {{"-w"}, kExt4ParseOk, 4096, 4},
    };
    for (const Case& c : cases) {
        ext4_args_t args;
        EXPECT_EQ(parse(c.words, args), c.result) << c.words[0];
        EXPECT_EQ(args.block_size, c.block_size) << c.words[0];
        EXPECT_EQ(args.fs_type, c.fs_type) << c.words[0];
    }
}

// A parse that fails on one argument set does not change the result of the next parse on a new
// one.
TEST(Ext4Args, SecondParseStartsAfresh)
{
    ext4_args_t first;
    ASSERT_EQ(parse({"-q"}, first), kExt4ParseError);
    ext4_args_t second;
    ASSERT_EQ(parse({"-i", "b.img"}, second), kExt4ParseOk);
    EXPECT_EQ(second.input, "b.img");
}
