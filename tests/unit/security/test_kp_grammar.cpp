// The kp command's real grammar.
#include <gtest/gtest.h>

#include "security/cmd_kp.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Maps each parsed kp_args_t field to its name in the expected strings: flags by their short
// option, texts by a short label.
Filled filled(const kp_args_t& a)
{
    Filled f;
    f.flags = {{"-b", a.binary}, {"-p", a.plain}, {"-s", a.secure_boot}, {"-d", a.debug}};
    f.texts = {{"file", a.kp_file}, {"type", a.key_type}, {"key", a.key_file}, {"digest", a.digest}};
    return f;
}

TEST(KpGrammar, Parses)
{
    // The rows show several rules. The positional <kp file> may come anywhere, and -dt is a
    // two-letter short option taking a value. A second positional is reported as Unknown. An
    // option token after -t is not taken as its value, which gives MissingValue at index 1.
    grammar_table::check(kp_grammar, filled, {
        {{"k.bin", "-t", "RSA1024", "-k", "pub.pem", "-p", "-s"}, "-p -s file=k.bin key=pub.pem type=RSA1024"},
        {{"-dt", "SHA256", "--binary", "-k", "a.bin", "--key-type", "BMTB_ADDR", "k.bin", "-d"},
         "-b -d digest=SHA256 file=k.bin key=a.bin type=BMTB_ADDR"},
        {{"k.bin"}, "file=k.bin MissingRequired(-t <key_type>) MissingRequired(-k <pubkey_file>)"},
        {{"k.bin", "-t", "-k", "pub.pem"}, "file=k.bin key=pub.pem MissingValue(key_type)@1"},
        {{"-t", "RSA1024", "-k", "k.pem"}, "key=k.pem type=RSA1024 MissingRequired(<kp file>)"},
        {{"k.bin", "-t", "a", "-k", "b", "k2.bin"}, "file=k.bin key=b type=a Unknown(k2.bin)@5"},
        {{"k.bin", "-t", "a", "-k", "b", "-s", "-s"}, "-s file=k.bin key=b type=a Repeated(-s)@6"},
        {{}, "MissingRequired(<kp file>) MissingRequired(-t <key_type>) MissingRequired(-k <pubkey_file>)"},
    });
}

TEST(KpGrammar, Usage)
{
    kp_args_t args;
    // The positional comes first, then the required options, then the bracketed optional ones with
    // their placeholders.
    EXPECT_EQ(opt::make_usage(kp_grammar(args), "kp"),
              "kp <kp file> -t <key_type> -k <pubkey_file> [-b] [-dt <digest_scheme>] [-p] [-s] [-d]");
}

}  // namespace
