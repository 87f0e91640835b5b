// The combine command's real grammar.
#include <gtest/gtest.h>

#include "image/cmd_combine.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Names the parsed fields as the expected strings below show them: the debug flag as "-d", the
// output as "out" and the entries as the "in" list.
Filled filled(const combine_args_t& a)
{
    Filled f;
    f.flags = {{"-d", a.debug}};
    f.texts = {{"out", a.output}};
    f.lists = {{"in", a.entries}};
    return f;
}

TEST(CombineGrammar, Parses)
{
    // Each row is an argument vector and its expected rendering: the filled fields, then each
    // error with "@n" giving the index of the offending argument. For example, in the fifth row
    // the second "-d" sits at index 5, so the error is Repeated(-d)@5. In the sixth row "extra" is
    // argument 4.
    grammar_table::check(combine_grammar, filled, {
        {{"-i", "prim,null,null", "cpu2,0x11223344,xz", "-o", "out.bin"},
         "out=out.bin in=[prim,null,null,cpu2,0x11223344,xz]"},
        {{"-d", "--output", "out.bin", "--input", "a.bin,0x100,lz4"}, "-d out=out.bin in=[a.bin,0x100,lz4]"},
        {{"-i", "a.bin,null,null"}, "in=[a.bin,null,null] MissingRequired(-o <output file>)"},
        {{"-o", "out.bin"}, "out=out.bin MissingRequired(-i <input file and paramters>...)"},
        {{"-i", "a.bin,null,null", "-o", "out.bin", "-d", "-d"}, "-d out=out.bin in=[a.bin,null,null] Repeated(-d)@5"},
        {{"-i", "a.bin,null,null", "-o", "out.bin", "extra"}, "out=out.bin in=[a.bin,null,null] Unknown(extra)@4"},
        // A mistyped -o ends the input list and stands for the missing -o with its value.
        {{"-i", "a.bin,null,null", "-oo", "c.bin"},
         "in=[a.bin,null,null] Unknown(-oo)@2 MissingRequired(-o <output file>)@2"},
        {{"-i", "a.bin,null,null", "-x", "b.bin,null,null", "-o", "c.bin"},
         "out=c.bin in=[a.bin,null,null] Unknown(-x)@2 Unknown(b.bin,null,null)@3"},
    });
}

// The page is compared word for word, including its spelling, so any change to the option names or
// help texts in combine_grammar must be made here too.
TEST(CombineGrammar, ManualPage)
{
    combine_args_t args;
    EXPECT_EQ(opt::make_man_page(combine_grammar(args), "combine"),
              "SYNOPSIS\n"
              "        combine -i <input file and paramters>... -o <output file> [-d]\n"
              "\n"
              "OPTIONS\n"
              "        -i, --input <input file and paramters>...\n"
              "                the input binary files and parameters of them.\n"
              "                e.g. prim,null,null cpu2,0x11223344,xz\n"
              "        -o, --output <output file>\n"
              "                the output binary file\n"
              "        -d, --debug-print\n"
              "                print the debug info\n");
}

}  // namespace
