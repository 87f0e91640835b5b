// The image command's real grammar.
#include <gtest/gtest.h>

#include <string>

#include "image/cmd_image.h"
#include "unit/support/grammar_table.h"
#include "unit/security/signing_fields.h"

namespace {

using grammar_table::Filled;

// Renders the parsed image arguments: each flag label when set and each text under its key.
// add_signing_fields adds the signing options' fields, such as key, digest, scheme, iv, aad and
// tlen. The expected strings list flags and then texts sorted by label, whatever the order of the
// arguments.
Filled filled(const image_args_t& a)
{
    Filled f;
    f.flags = {{"-i", a.import},     {"-s", a.net_mtb},    {"-l", a.local_mtb}, {"-k", a.kv},   {"-o", a.output},
               {"-e", a.export_all}, {"-x", a.hex},        {"-tb", a.total_bin}, {"-kp", a.kp},  {"-c", a.combine},
               {"-m", a.compare},    {"-mt", a.mtb},       {"-pk", a.pkey},      {"-op", a.otp}, {"-rop", a.rotp},
               {"-vf", a.verify},    {"-p", a.print},      {"-d", a.debug}};
    f.texts = {{"path", a.zip},
               {"password", a.password},
               {"import", a.import_path},
               {"sn", a.sn},
               {"url", a.url},
               {"pubkey", a.pubkey},
               {"opart", a.out_partition},
               {"ofile", a.out_file},
               {"export", a.export_dir},
               {"zip2", a.second_zip},
               {"hv", a.head_version},
               {"partition", a.partition},
               {"keyname", a.key_name},
               {"iver", a.image_version},
               {"version", a.version}};
    add_signing_fields(f, a.signing);
    return f;
}

TEST(ImageGrammar, Parses)
{
    // The package path is positional and may come anywhere. From the synopsis, -i/-s/-l/-k, -o and
    // -e are one group sharing -x, -tb and -kp, and that group is one alternative beside -c, -m,
    // the signing options, -mt and the rest. Conflicting options fill nothing, so "-i d" gives no
    // import=d, while -p outside the alternatives survives. -spk alone lacks -dt and -st, which
    // are required only within their alternative. A repeated -c keeps its first value. An option
    // word is never taken as a value: "-w -p" reports password missing at -w's index and still
    // sets -p. -s needs three values, and a missing one is reported at -s's index.
    grammar_table::check(image_grammar, filled, {
        {{"img.zip", "-p"}, "-p path=img.zip"},
        {{}, "MissingRequired(<image zip file>)"},
        // Options in any order, the package path among them.
        {{"-p", "img.zip", "-o", "boot", "boot.bin", "-x"}, "-o -p -x ofile=boot.bin opart=boot path=img.zip"},
        {{"img.zip", "-x", "-i", "dir"}, "-i -x import=dir path=img.zip"},
        {{"img.zip", "--import", "dir"}, "-i import=dir path=img.zip"},
        {{"img.zip", "-i", "d", "-s", "1", "u", "pk", "-l", "-k", "-x", "-tb", "-w", "pw"},
         "-i -k -l -s -tb -x import=d password=pw path=img.zip pubkey=pk sn=1 url=u"},
        {{"img.zip", "-e", "out", "-x", "-tb", "-kp"}, "-e -kp -tb -x export=out path=img.zip"},
        {{"img.zip", "--pkey", "-v", "1.0", "-d"}, "-d -pk path=img.zip version=1.0"},
        // Arguments of two alternatives conflict at every level, earlier ones too.
        {{"img.zip", "-i", "dir", "-e", "out"}, "path=img.zip Conflict(-i)@1 Conflict(-e)@3"},
        {{"img.zip", "-mt", "-kn", "k"}, "path=img.zip Conflict(-mt)@1 Conflict(-kn)@2"},
        {{"img.zip", "-i", "d", "-x", "-mt", "-p"}, "-p path=img.zip Conflict(-i)@1 Conflict(-x)@3 Conflict(-mt)@4"},
        {{"img.zip", "-c", "b.zip", "-m", "c.zip"}, "path=img.zip Conflict(-c)@1 Conflict(-m)@3"},
        // The signing options are required within their alternative only.
        {{"img.zip", "-spk", "k.pem"},
         "-spk key=k.pem path=img.zip MissingRequired(-dt <digest_scheme>) MissingRequired(-st <signature_scheme>)"},
        {{"img.zip", "-st", "AES_128_CCM", "-pn", "boot", "-dt", "SHA256", "-spk", "k.pem", "-kn", "k1", "-hv", "1",
          "-iver", "2", "-iv", "00", "-aad", "11", "-tlen", "8"},
         "-spk aad=11 digest=SHA256 hv=1 iv=00 iver=2 key=k.pem keyname=k1 partition=boot path=img.zip "
         "scheme=AES_128_CCM tlen=8"},
        {{"img.zip", "-vf", "boot"}, "-vf partition=boot path=img.zip"},
        // Repeats, missing values, surplus and empty arguments.
        {{"img.zip", "-c", "b.zip", "-c", "c.zip"}, "-c path=img.zip zip2=b.zip Repeated(-c)@3"},
        {{"img.zip", "-s", "1", "url"}, "-s path=img.zip sn=1 url=url MissingValue(publickey)@1"},
        {{"img.zip", "-w", "-p"}, "-p path=img.zip MissingValue(password)@1"},
        {{"img.zip", "-o", "boot"}, "-o opart=boot path=img.zip MissingValue(filename)@1"},
        {{"img.zip", "other.zip"}, "path=img.zip Unknown(other.zip)@1"},
        {{"img.zip", ""}, "path=img.zip Unknown()@1"},
        {{"", "img.zip"}, "path=img.zip Unknown()@0"},
    });
}

// The synopsis check keeps the page up to the first newline found from position 17. "SYNOPSIS\n"
// is 9 bytes long, so that search skips its newline and stops at the end of the usage line, which
// must match in full.
TEST(ImageGrammar, ManualPage)
{
    image_args_t args;
    const std::string page = opt::make_man_page(image_grammar(args), "image");
    EXPECT_EQ(page.substr(0, page.find('\n', 17) + 1),
              "SYNOPSIS\n"
              "        image <image zip file> [-w <password>] [[[-i <file or directory>] [-s <sn> <urlstring> "
              "<publickey>] [-l] [-k] | -o <partition> <filename> | -e <directory>] [-x] [-tb] [-kp] | -c <zip file> | "
              "-m <zip file> | -spk <private_key_file_path> -dt <digest_scheme> -st <signature_scheme> [-hv <head "
              "version>] [-pn <partition_name>] [-kn <key_name>] [-iver <image_version>] [-iv <iv>] [-aad <aad>] "
              "[-tlen <tag_len>] | -mt | -pk | -op | -rop | -vf <partition name>] [-v <version>] [-p] [-d]\n");
    // Option entries are indented by 8 spaces and give the short name, long name and value name;
    // their descriptions are indented by 16, with each allowed scheme on its own line. find lets
    // the surrounding text vary, and the whole page is printed if the entry is not found.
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
                        "        -hv, --head-version <head version>\n"),
              std::string::npos)
        << page;
    // The entries for the image version and the three AES_128_CCM inputs must appear together and
    // in this order.
    EXPECT_NE(page.find("        -iver, --image-version <image_version>\n"
                        "                the version for the image\n"
                        "        -iv, --iv <iv>\n"
                        "                iv hex string, for AES_128_CCM\n"
                        "        -aad, --aad <aad>\n"
                        "                aad hex string, for AES_128_CCM\n"
                        "        -tlen, --tag_len <tag_len>\n"
                        "                tag length, for AES_128_CCM\n"),
              std::string::npos)
        << page;
}

}  // namespace
