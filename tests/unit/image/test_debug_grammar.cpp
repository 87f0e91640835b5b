// The debug command's real grammar.
#include <gtest/gtest.h>

#include "image/cmd_debug.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// The error expected when the -e | -d alternative is left unfilled, either because neither was
// given or because both conflicted.
const std::string kModeMissing = "MissingRequired((-e | -d))";

// Renders parsed debug arguments for grammar_table::check: -e and -d only when set, then the in,
// out and password texts.
Filled filled(const debug_args_t& a)
{
    Filled f;
    f.flags = {{"-e", a.encrypt}, {"-d", a.decrypt}};
    f.texts = {{"in", a.in_file}, {"out", a.out_file}, {"password", a.password}};
    return f;
}

TEST(DebugGrammar, Parses)
{
    // Input and output files are positional and taken in order, wherever the options fall. An
    // empty argument is reported as Unknown at its index and fills no file slot, so "b" becomes
    // the input and the output is missing.
    grammar_table::check(debug_grammar, filled, {
        {{"-e", "a.bin", "a.enc"}, "-e in=a.bin out=a.enc"},
        {{"a.enc", "a.bin", "--decrypt", "--password", "0123"}, "-d in=a.enc out=a.bin password=0123"},
        {{"-p", "pw", "-d", "x", "y"}, "-d in=x out=y password=pw"},
        // Encrypting and decrypting are alternatives: with both neither acts.
        {{"-e", "-d", "a", "b"}, "in=a out=b Conflict(-e)@0 Conflict(-d)@1 " + kModeMissing},
        {{"a", "b"}, "in=a out=b " + kModeMissing},
        {{"-e", "a"}, "-e in=a MissingRequired(<output file>)"},
        {{"-e", "a", "b", "c"}, "-e in=a out=b Unknown(c)@3"},
        {{"-e", "a", "b", "-p"}, "-e in=a out=b MissingValue(password)@3"},
        {{"-e", "a", "b", "-p", "1", "-p", "2"}, "-e in=a out=b password=1 Repeated(-p)@5"},
        {{"-e", "-e", "a", "b"}, "-e in=a out=b Repeated(-e)@1"},
        {{"-e", "", "b"}, "-e in=b Unknown()@1 MissingRequired(<output file>)"},
    });
}

}  // namespace
