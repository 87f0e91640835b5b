// The key command's real grammar.
#include <gtest/gtest.h>

#include "security/cmd_key.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Maps each parsed field of key_args_t to its name in the expected strings below: flags by their
// short option, texts by a short label.
Filled filled(const key_args_t& a)
{
    Filled f;
    f.flags = {{"-b", a.binary}, {"-d", a.debug}};
    f.texts = {{"type", a.type}, {"key", a.key_file}, {"out", a.out_file}};
    return f;
}

TEST(KeyGrammar, Parses)
{
    // Each row pairs an argument list with its expected rendering: set flags, then name=value
    // texts in name order, then diagnostics, where @n is the index of the offending argument. An
    // option token after -t is not taken as its value.
    grammar_table::check(key_grammar, filled, {
        {{"-t", "RSA2048", "-k", "pub.pem", "-o", "n.bin", "-b"}, "-b key=pub.pem out=n.bin type=RSA2048"},
        {{"--bin", "--out", "n.bin", "--key", "pub.pem", "--type", "RSA2048", "-d"},
         "-b -d key=pub.pem out=n.bin type=RSA2048"},
        {{"-t", "ECC160r1", "-k", "pub.pem"}, "key=pub.pem type=ECC160r1 MissingRequired(-o <out file>)"},
        {{"-t", "ECC160r1", "-k", "pub.pem", "-o", "a.bin", "-x"}, "key=pub.pem out=a.bin type=ECC160r1 Unknown(-x)@6"},
        // A repeat keeps the first value.
        {{"-t", "RSA1024", "-t", "RSA2048", "-k", "p", "-o", "a"}, "key=p out=a type=RSA1024 Repeated(-t)@2"},
        {{"-t", "-k", "p", "-o", "a"}, "key=p out=a MissingValue(key type)@0"},
        {{"pub.pem"},
         "Unknown(pub.pem)@0 MissingRequired(-t <key type>) MissingRequired(-k <pubkey file>) "
         "MissingRequired(-o <out file>)"},
    });
}

TEST(KeyGrammar, Usage)
{
    key_args_t args;
    // Required options appear bare, and optional flags appear in brackets, each with its value
    // placeholder.
    EXPECT_EQ(opt::make_usage(key_grammar(args), "key"), "key -t <key type> -k <pubkey file> -o <out file> [-b] [-d]");
}

}  // namespace
