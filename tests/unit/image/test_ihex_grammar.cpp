// The ihex command's real grammar.
#include <gtest/gtest.h>

#include "image/cmd_ihex.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

const std::string kModeMissing = "MissingRequired((-e | -b | -s))";

Filled filled(const ihex_args_t& a)
{
    Filled f;
    f.flags = {{"-e", a.array}, {"-b", a.binary}, {"-s", a.string}};
    f.texts = {{"in", a.in_file}, {"out", a.out_file}};
    return f;
}

TEST(IhexGrammar, Parses)
{
    grammar_table::check(ihex_grammar, filled, {
        {{"-e", "a.bin", "a.c"}, "-e in=a.bin out=a.c"},
        {{"a.bin", "a.txt", "--hexstring"}, "-s in=a.bin out=a.txt"},
        {{"--bin", "a.hex", "a.bin"}, "-b in=a.hex out=a.bin"},
        // Two modes: neither acts.
        {{"-e", "-s", "a", "b"}, "in=a out=b Conflict(-e)@0 Conflict(-s)@1 " + kModeMissing},
        {{"a", "b"}, "in=a out=b " + kModeMissing},
        {{"-s", "a"}, "-s in=a MissingRequired(<output file>)"},
        {{"-s"}, "-s MissingRequired(<input file>) MissingRequired(<output file>)"},
        {{"-s", "a", "b", "c"}, "-s in=a out=b Unknown(c)@3"},
        {{"-s", "-s", "a", "b"}, "-s in=a out=b Repeated(-s)@1"},
        // A mistyped mode is named, with the modes it was probably meant for; it takes
        // no file's place.
        {{"-q", "img.bin", "o.c"}, "in=img.bin out=o.c Unknown(-q)@0 " + kModeMissing + "@0"},
        {{"-e", "-q", "img.bin", "o.c"}, "-e in=img.bin out=o.c Unknown(-q)@1"},
    });
}

}  // namespace
