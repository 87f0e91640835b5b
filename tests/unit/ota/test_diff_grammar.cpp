// The diff command's real grammar.
#include <gtest/gtest.h>

#include <string>

#include "ota/cmd_diff.h"
#include "unit/support/grammar_table.h"
#include "unit/security/signing_fields.h"

namespace {

using grammar_table::Filled;

// The two -o options are told apart: "-o" on the patch road, "-o(f)" on the OTA road.
Filled filled(const diff_args_t& a)
{
    // Each parsed field is paired with the label used in the expected strings. Flags are named by
    // their option and values by their name.
    Filled f;
    f.flags = {{"-i", a.input}, {"-o", a.out_patch},    {"-t", a.test}, {"-a", a.apply},  {"-f", a.fota},
               {"-v", a.ver},   {"-o(f)", a.out_fota}, {"-s", a.sign}, {"-cp", a.cp},     {"-r", a.force},
               {"-p", a.print_info}, {"-d", a.debug}};
    f.texts = {{"config", a.config},
               {"old_image", a.old_zip},
               {"old", a.old_file},
               {"new", a.new_file},
               {"patch", a.patch_file},
               {"out", a.out_name},
               {"new_image", a.new_zip},
               {"version", a.version},
               {"sn", a.key_sn},
               {"url", a.url},
               {"pubkey", a.pubkey},
               {"preset", a.preset}};
    // The signing fields come from a shared helper. They give labels such as key, digest, scheme,
    // iv, aad and tlen in the last case.
    add_signing_fields(f, a.signing);
    return f;
}

TEST(DiffGrammar, Parses)
{
    // The whole choice between the two roads is reported as one MissingRequired when no road was
    // taken.
    const std::string missing_road =
        "MissingRequired(((<diffconfig.yaml> | <image.zip>) [[-i <oldFile> <newFile>] [-o <outName>] | -t <oldFile> "
        "<newFile> <patchFile> | -a <oldFile> <patchFile>] | [-f <oldImage.zip> <newImage.zip>] -v <version> [-o "
        "<outName>] [-s <keySn> <urlString> <publickey>] [-spk <private_key_file_path>] [-dt <digest_scheme>] [-st "
        "<signature_scheme>] [-iv <iv>] [-aad <aad>] [-tlen <tag_len>] [-cp <compress_preset>]))";
    // Each row gives argv and its expected rendering. Set flags come first, then name=value pairs,
    // then diagnostics with the argv index after @. For example, in the -a/-t row, -a is at index
    // 1 and -t at index 4.
    grammar_table::check(diff_grammar, filled, {
        {{"cfg.yaml", "-i", "a", "b"}, "-i config=cfg.yaml new=b old=a"},
        {{"cfg.yaml", "-i", "a", "b", "-o", "p.patch", "-d"}, "-d -i -o config=cfg.yaml new=b old=a out=p.patch"},
        {{"cfg.yaml", "-t", "a", "b", "p"}, "-t config=cfg.yaml new=b old=a patch=p"},
        {{"cfg.yaml", "--patch", "a", "p", "-p"}, "-a -p config=cfg.yaml old=a patch=p"},
        // Options in any order within a road: the configuration source may come last.
        {{"-i", "a", "b", "-o", "p.bin", "cfg.yaml"}, "-i -o config=cfg.yaml new=b old=a out=p.bin"},
        {{"cfg.yaml", "-a", "a", "p", "-t", "x", "y", "z"}, "config=cfg.yaml Conflict(-a)@1 Conflict(-t)@4"},
        // Arguments of both roads leave nothing, and no road is taken.
        {{"cfg.yaml", "-f", "o", "n", "-v", "1"}, "Conflict(cfg.yaml)@0 Conflict(-f)@1 Conflict(-v)@4 " + missing_road},
        {{}, missing_road},
        // The second positional alternative is never reachable once the first took one.
        {{"cfg.yaml", "extra"}, "config=cfg.yaml Unknown(extra)@1"},
        {{"-f", "o.zip", "n.zip"}, "-f new_image=n.zip old_image=o.zip MissingRequired(-v <version>)"},
        {{"-f", "o.zip", "n.zip", "-o", "ota.bin", "-v", "2", "-r"},
         "-f -o(f) -r -v new_image=n.zip old_image=o.zip out=ota.bin version=2"},
        {{"-f", "o.zip", "n.zip", "-v", "2", "-o", "x", "-o", "y"},
         "-f -o(f) -v new_image=n.zip old_image=o.zip out=x version=2 Repeated(-o)@7"},
        {{"-v", "2", "-f", "o", "n", "-s", "sn", "u", "pk", "-spk", "k.pem", "-dt", "SHA256", "-st", "AES_128_CCM",
          "-iv", "00", "-aad", "11", "-tlen", "8", "-cp", "9"},
         "-cp -f -s -spk -v aad=11 digest=SHA256 iv=00 key=k.pem new_image=n old_image=o preset=9 pubkey=pk "
         "scheme=AES_128_CCM sn=sn tlen=8 url=u version=2"},
    });
}

TEST(DiffGrammar, ManualPage)
{
    diff_args_t args;
    // page.find('\n', 17) starts its search past the newline ending "SYNOPSIS" at index 8. The
    // compared prefix therefore ends with the synopsis line.
    const std::string page = opt::make_man_page(diff_grammar(args), "diff");
    EXPECT_EQ(page.substr(0, page.find('\n', 17) + 1),
              "SYNOPSIS\n"
              "        diff ((<diffconfig.yaml> | <image.zip>) [[-i <oldFile> <newFile>] [-o <outName>] | -t <oldFile> "
              "<newFile> <patchFile> | -a <oldFile> <patchFile>] | [-f <oldImage.zip> <newImage.zip>] -v <version> "
              "[-o <outName>] [-s <keySn> <urlString> <publickey>] [-spk <private_key_file_path>] [-dt "
              "<digest_scheme>] [-st <signature_scheme>] [-iv <iv>] [-aad <aad>] [-tlen <tag_len>] [-cp "
              "<compress_preset>]) [-r] [-p] [-d]\n");
    // The signing options' help as this page has always shown it, two blanks in -aad's.
    EXPECT_NE(page.find("        -spk, --sign-pvk <private_key_file_path>\n"
                        "                sign with the PEM format private key\n"
                        "        -dt, --digest-scheme <digest_scheme>\n"
                        "                the digest type to hash the image,Must be one of the following:\n"
                        "                SHA1\n                MD5\n                SHA224\n                SHA256\n"
                        "                SHA384\n                SHA512\n                SM3\n"
                        "        -st, --signature-scheme <signature_scheme>\n"
                        "                the signature type to sign(hash(2nd pubkey)),Must be one of the following:\n"
                        "                RSA1024\n                RSA2048\n                ECC160r1\n"
                        "                SM2\n                AES_128_CCM\n"
                        "        -iv, --iv <iv>\n"
                        "                iv hex string, for AES_128_CCM\n"
                        "        -aad, --aad <aad>\n"
                        "                aad hex string,  for AES_128_CCM\n"
                        "        -tlen, --tag_len <tag_len>\n"
                        "                tag length, for AES_128_CCM\n"
                        "        -cp, --cp <compress_preset>\n"),
              std::string::npos)
        << page;
}

}  // namespace
