// The pack command's real grammar.
#include <gtest/gtest.h>

#include "image/cmd_pack.h"
#include "unit/support/grammar_table.h"
#include "unit/security/signing_fields.h"

namespace {

using grammar_table::Filled;

// Turns the parsed pack arguments into the flags, texts and lists that grammar_table renders for
// comparison; the shared helper adds the signing options.
Filled filled(const pack_args_t& a)
{
    Filled f;
    f.flags = {{"-c", a.compress}, {"-d", a.debug}};
    f.texts = {{"out", a.output}, {"align", a.align}, {"hv", a.head_version}};
    f.lists = {{"in", a.inputs}};
    add_signing_fields(f, a.signing);
    return f;
}

TEST(PackGrammar, Parses)
{
    // Each row pairs an argument list with its rendering: flags, then text fields in name order,
    // then lists, then errors tagged with the index of the argument they concern. For example, in
    // -i -o p.bin the -i at index 0 gets no value, and in -i a.bin -o p.bin q.bin the surplus
    // q.bin at index 4 is Unknown.
    grammar_table::check(pack_grammar, filled, {
        {{"-i", "a.bin", "b.bin", "-o", "p.bin"}, "out=p.bin in=[a.bin,b.bin]"},
        // Options in any order; the input list ends at the next option name.
        {{"-o", "p.bin", "-hv", "1", "-n", "0x1000", "-c", "-i", "a.bin", "b.bin", "c.bin", "-d"},
         "-c -d align=0x1000 hv=1 out=p.bin in=[a.bin,b.bin,c.bin]"},
        {{"--input", "a.bin", "--output", "p.bin", "--align-size", "64", "--compress", "--head-version", "2",
          "--debug-print"},
         "-c -d align=64 hv=2 out=p.bin in=[a.bin]"},
        {{"-i", "a.bin", "-o", "p.bin", "-hv", "2", "-spk", "k.pem", "-dt", "SHA256", "-st", "RSA2048"},
         "-spk digest=SHA256 hv=2 key=k.pem out=p.bin scheme=RSA2048 in=[a.bin]"},
        {{"-i", "a.bin", "-o", "p.bin", "-hv", "2", "--sign-pvk", "k.hex", "--digest-scheme", "SHA256",
          "--signature-scheme", "AES_128_CCM", "--iv", "00", "--aad", "11", "--tag_len", "8"},
         "-spk aad=11 digest=SHA256 hv=2 iv=00 key=k.hex out=p.bin scheme=AES_128_CCM tlen=8 in=[a.bin]"},
        // The signing options are optional here; -dt and -st are checked by the command.
        {{"-i", "a.bin", "-o", "p.bin", "-spk", "k.pem"}, "-spk key=k.pem out=p.bin in=[a.bin]"},
        // Missing parts, missing values, repeats and surplus arguments.
        {{}, "MissingRequired(-i <input file>...) MissingRequired(-o <output file>)"},
        {{"-i", "a.bin", "b.bin"}, "in=[a.bin,b.bin] MissingRequired(-o <output file>)"},
        {{"-i", "-o", "p.bin"}, "out=p.bin MissingValue(input file)@0"},
        {{"-i", "a.bin", "-o", "p.bin", "-n"}, "out=p.bin in=[a.bin] MissingValue(align size)@4"},
        {{"-i", "a.bin", "-o", "p.bin", "-o", "q.bin"}, "out=p.bin in=[a.bin] Repeated(-o)@4"},
        {{"-i", "a.bin", "-o", "p.bin", "q.bin"}, "out=p.bin in=[a.bin] Unknown(q.bin)@4"},
    });
}

TEST(PackGrammar, ManualPage)
{
    pack_args_t args;
    // The manual page is built from the same grammar the parser uses.
    const std::string page = opt::make_man_page(pack_grammar(args), "pack");
    // Searching for a newline from position 17 skips the one after the SYNOPSIS heading, so the
    // slice is the heading plus the single synopsis line, which lists every option in order.
    EXPECT_EQ(page.substr(0, page.find('\n', 17) + 1),
              "SYNOPSIS\n"
              "        pack -i <input file>... -o <output file> [-n <align size>] [-c] [-hv <head_version>] "
              "[-spk <private_key_file_path>] [-dt <digest_scheme>] [-st <signature_scheme>] [-iv <iv>] [-aad <aad>] "
              "[-tlen <tag_len>] [-d]\n");
    // Each option entry, its name line and its indented help line, must appear word for word
    // somewhere in the page.
    for (const char* entry : {"        -i, --input <input file>...\n                input binary files\n",
                              "        -n, --align-size <align size>\n"
                              "                byte size to align, default is 512 Bytes\n",
                              "        -c, --compress\n                compress each image\n",
                              "        -hv, --head-version <head_version>\n"
                              "                the header for combined binary\n",
                              "        -tlen, --tag_len <tag_len>\n                tag length, for AES_128_CCM\n"
                              "        -d, --debug-print\n                print the debug info\n"})
        EXPECT_NE(page.find(entry), std::string::npos) << entry << page;
}

}  // namespace
