// The sig and sigx commands' real grammars.
#include <gtest/gtest.h>

#include <string>

#include "image/cmd_sig.h"
#include "image/cmd_sigx.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Turns a parsed sig_args_t into the form grammar_table::check compares: each flag under its
// option text and each text field under its short option name, the names the expected strings use.
Filled sig_filled(const sig_args_t& a)
{
    Filled f;
    // Only these four options are flags and take no value.
    f.flags = {{"-b", a.bmtb}, {"-ark", a.add_root_key}, {"-xip", a.xip}, {"-d", a.debug}};
    f.texts = {{"image", a.image},        {"n", a.name},          {"iver", a.image_version},
               {"s", a.private_key},      {"v", a.public_key},    {"o", a.out},
               {"t", a.dev_type},         {"a", a.offset},        {"tr", a.run_dev_type},
               {"ar", a.run_offset},      {"ss", a.signature},    {"ds", a.digest},
               {"c", a.sector},           {"hv", a.head_version}, {"prvk0", a.root_private_key},
               {"pubk0", a.root_public_key}, {"ds0", a.root_digest}, {"ss0", a.root_signature},
               {"ra", a.run_address},     {"ent", a.encrypt_type}, {"enk", a.encrypt_key}};
    return f;
}

// Same mapping for sigx_args_t; sigx's positional input appears as in=.
Filled sigx_filled(const sigx_args_t& a)
{
    Filled f;
    // -p and -d are sigx's only flags.
    f.flags = {{"-p", a.info}, {"-d", a.debug}};
    f.texts = {{"in", a.input},           {"hv", a.head_version},      {"iv", a.image_version},
               {"pvk", a.private_key},    {"ss", a.signature},         {"ds", a.digest},
               {"npubk", a.next_public_key}, {"nss", a.next_signature}, {"nds", a.next_digest},
               {"ra", a.run_address},     {"ent", a.encrypt_type},     {"enk", a.encrypt_key},
               {"pubk", a.public_key},    {"o", a.out},                {"bid", a.board_id}};
    return f;
}

TEST(SigGrammar, Parses)
{
    // Each row pairs an argument list with the expected outcome: set flags and filled fields in
    // ASCII order, then errors with the offending argument's index after '@'. For example, in
    // {img.bin, -o, o, -s} the -s at index 3 lacks its value. Only the image and -o are required,
    // so a bare img.bin reports only the missing -o.
    grammar_table::check(sig_grammar, sig_filled, {
        {{"img.bin", "-s", "k.pem", "-v", "p.pem", "-ds", "SHA256", "-ss", "RSA2048", "-n", "boot", "-o", "o.bin"},
         "ds=SHA256 image=img.bin n=boot o=o.bin s=k.pem ss=RSA2048 v=p.pem"},
        // Options in any order, the image among them; long names.
        {{"-o", "o.bin", "--head-version", "1", "--image-version", "2", "img.bin", "--run-address", "0x1000", "-ark",
          "-xip", "-b", "-d"},
         "-ark -b -d -xip hv=1 image=img.bin iver=2 o=o.bin ra=0x1000"},
        {{"img.bin", "-o", "o", "-t", "SRAM", "-a", "16", "-tr", "eMMC_Flash", "-ar", "32", "-c", "4096"},
         "a=16 ar=32 c=4096 image=img.bin o=o t=SRAM tr=eMMC_Flash"},
        {{"img.bin", "-o", "o", "-prvk0", "r.pem", "-pubk0", "rp.pem", "-ds0", "SHA1", "-ss0", "RSA1024", "-ent",
          "AES_128_CBC", "-enk", "k.hex"},
         "ds0=SHA1 enk=k.hex ent=AES_128_CBC image=img.bin o=o prvk0=r.pem pubk0=rp.pem ss0=RSA1024"},
        // The errors: a missing output or image, a missing value, a repeat, a surplus argument.
        {{"img.bin"}, "image=img.bin MissingRequired(-o <out file>)"},
        {{}, "MissingRequired(<image_file>) MissingRequired(-o <out file>)"},
        {{"img.bin", "-o", "o", "-s"}, "image=img.bin o=o MissingValue(prvkey_file_path)@3"},
        {{"img.bin", "-o", "o", "-d", "-d"}, "-d image=img.bin o=o Repeated(-d)@4"},
        {{"img.bin", "-o", "o", "other.bin"}, "image=img.bin o=o Unknown(other.bin)@3"},
    });
}

TEST(SigxGrammar, Parses)
{
    // In the second row the positional pub.pem becomes the input, and long names mix dashes and
    // underscores (--next-publickey, --public_key). MissingValue(out_file)@7 points at -o, the
    // eighth argument; Repeated(-bid)@11 points at the second -bid.
    grammar_table::check(sigx_grammar, sigx_filled, {
        {{"in.bin", "-pvk", "k.pem", "-ss", "RSA2048", "-ds", "SHA256", "-iv", "3", "-ra", "4096", "-o", "o.bin"},
         "ds=SHA256 in=in.bin iv=3 o=o.bin pvk=k.pem ra=4096 ss=RSA2048"},
        {{"-o", "o", "--privatekey", "k", "--signature-scheme", "SM2", "--digest-scheme", "SM3", "pub.pem",
          "--next-publickey", "n.pem", "--next-signature-scheme", "RSA1024", "--next-digest-scheme", "SHA1",
          "--public_key", "p.pem", "--board_id", "AB", "-hv", "2", "-p", "-d"},
         "-d -p bid=AB ds=SM3 hv=2 in=pub.pem nds=SHA1 npubk=n.pem nss=RSA1024 o=o pubk=p.pem pvk=k ss=SM2"},
        {{"in", "-pvk", "k", "-ss", "a", "-ds", "b", "-o", "o", "-ent", "SM4_CBC", "-enk", "k.hex"},
         "ds=b enk=k.hex ent=SM4_CBC in=in o=o pvk=k ss=a"},
        // -pvk, -ss, -ds and -o are required.
        {{"in"},
         "in=in MissingRequired(-pvk <privatekey_file>) MissingRequired(-ss <signature_scheme>) "
         "MissingRequired(-ds <digest_scheme>) MissingRequired(-o <out_file>)"},
        {{"in", "-pvk", "k", "-ss", "a", "-ds", "b", "-o"}, "ds=b in=in pvk=k ss=a MissingValue(out_file)@7"},
        {{"in", "-pvk", "k", "-ss", "a", "-ds", "b", "-o", "o", "-bid", "A", "-bid", "B"},
         "bid=A ds=b in=in o=o pvk=k ss=a Repeated(-bid)@11"},
    });
}

TEST(SigGrammar, ManualPages)
{
    sig_args_t sig_args;
    // Built from the same sig_grammar the parse test uses.
    const std::string sig_page = opt::make_man_page(sig_grammar(sig_args), "sig");
    // 'SYNOPSIS\n' is 9 characters, so searching for '\n' from 9 finds the end of the synopsis
    // line; the substring is the heading plus that one line, with options in grammar order and
    // required ones unbracketed.
    EXPECT_EQ(sig_page.substr(0, sig_page.find('\n', 9) + 1),
              "SYNOPSIS\n"
              "        sig <image_file> [-n <image name>] [-iver <image_version>] [-s <prvkey_file_path>] [-v "
              "<pubkey_file_path>] -o <out file> [-t <device type>] [-a <offset>] [-tr <run device type>] [-ar <run "
              "offset>] [-ss <signature_scheme>] [-ds <digest_scheme>] [-b] [-c <sector_size>] [-hv <head version>] "
              "[-prvk0 <root_prvkey_file_path>] [-pubk0 <root_pubkey_file_path>] [-ds0 <digest_scheme0>] [-ss0 "
              "<signature_scheme0>] [-ra <image_run_address>] [-ent <encrypt_type>] [-enk <encrypt_key_file_path>] "
              "[-ark] [-xip] [-d]\n");
    // The -ent entry must list every encryption type, in this order.
    EXPECT_NE(sig_page.find("        -ent, --encrypt-type <encrypt_type>\n"
                            "                the encryption type for encrypt image code,Must be one of following:\n"
                            "                AES_128_ECB\n                AES_192_ECB\n                AES_256_ECB\n"
                            "                AES_128_CBC\n                AES_192_CBC\n                AES_256_CBC\n"
                            "                SM4_CBC\n"),
              std::string::npos)
        << sig_page;

    sigx_args_t sigx_args;
    const std::string sigx_page = opt::make_man_page(sigx_grammar(sigx_args), "sigx");
    // Same cut for sigx: -pvk, -ss, -ds and -o appear without brackets because they are required.
    EXPECT_EQ(sigx_page.substr(0, sigx_page.find('\n', 9) + 1),
              "SYNOPSIS\n"
              "        sigx <in_file> [-hv <headinfo_version>] [-iv <image_version>] -pvk <privatekey_file> -ss "
              "<signature_scheme> -ds <digest_scheme> [-npubk <next_publickey_file>] [-nss <next_signature_scheme>] "
              "[-nds <next_digest_scheme>] [-ra <image_run_address>] [-ent <encrypt_type>] [-enk <encrypt_key_file>] "
              "[-pubk <public_key_file>] -o <out_file> [-p] [-d] [-bid <board_id>]\n");
    // The -nss entry lists the four signature schemes the next public key may use.
    EXPECT_NE(sigx_page.find("        -nss, --next-signature-scheme <next_signature_scheme>\n"
                             "                the signature scheme info for next public key,Must be one of the "
                             "following:\n"
                             "                RSA1024\n                RSA2048\n                ECC160r1\n"
                             "                SM2\n"),
              std::string::npos)
        << sigx_page;
}

}  // namespace
