#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/option_grammar.h"

namespace {

// The variables a test grammar binds, by name, so that one line of a table can state
// the whole outcome of a parse.
struct Vars {
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<std::string>> lists;

    // An option whose truth value is kept under its first name.
    opt::Option o(const std::vector<std::string>& names)
    {
        bool& flag = flags[names.front()];
        return opt::option(names).set(flag);
    }
    std::string& t(const std::string& name) { return texts[name]; }
};

std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

const char* kind_name(opt::ErrorKind kind)
{
    switch (kind) {
    case opt::ErrorKind::Unknown: return "Unknown";
    case opt::ErrorKind::MissingValue: return "MissingValue";
    case opt::ErrorKind::MissingRequired: return "MissingRequired";
    case opt::ErrorKind::Conflict: return "Conflict";
    case opt::ErrorKind::Repeated: return "Repeated";
    case opt::ErrorKind::Blocked: return "Blocked";
    }
    return "?";
}

// "<flags set> <name=text ...> <name=[list]> <Error(what)@index ...>", each part sorted
// by name except the errors, which keep the parser's order.
std::string outcome(const opt::ParseResult& result, const Vars& vars)
{
    std::vector<std::string> parts;
    for (const auto& flag : vars.flags) {
        if (flag.second) parts.push_back(flag.first);
    }
    for (const auto& text : vars.texts) {
        if (!text.second.empty()) parts.push_back(text.first + "=" + text.second);
    }
    for (const auto& list : vars.lists) {
        if (!list.second.empty()) parts.push_back(list.first + "=[" + join(list.second, ",") + "]");
    }
    for (const opt::ParseError& e : result.errors) {
        std::string error = std::string(kind_name(e.kind)) + "(" + e.what + ")";
        if (e.arg_index >= 0) error += "@" + std::to_string(e.arg_index);
        parts.push_back(error);
    }
    return join(parts, " ");
}

struct Case {
    std::vector<std::string> args;
    std::string expect;
};

using Builder = opt::NodePtr (*)(Vars&);

void check_cases(Builder build, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Vars vars;
        const opt::NodePtr grammar = build(vars);
        const opt::ParseResult result = opt::parse(grammar, c.args);
        EXPECT_EQ(outcome(result, vars), c.expect) << "args: " << join(c.args, " ");
        EXPECT_EQ(result.ok(), result.errors.empty());
    }
}

const char* const kDigestDoc =
    "the digest type to hash the image,Must be one of the following:\n"
    "SHA1\nMD5\nSHA224\nSHA256\nSHA384\nSHA512\nSM3";
const char* const kSignatureDoc =
    "the signature type to sign(hash(2nd pubkey)),Must be one of the following:\n"
    "RSA1024\nRSA2048\nECC160r1\nSM2\nAES_128_CCM";

opt::NodePtr image_grammar(Vars& v)
{
    std::string& partition = v.t("partition");  // -vf and -pn
    std::string& zip2 = v.t("zip2");            // -c and -m
    return opt::group({
        opt::value("image zip file", v.t("path")),
        v.o({"-w", "--password"}).value("password", v.t("password")).doc("password for zip file"),
        opt::one_of({
            opt::sequence({
                opt::one_of({
                    opt::group({
                        v.o({"-i", "--import"}).value("file or directory", v.t("import")),
                        v.o({"-s", "--signature"})
                            .value("sn", v.t("sn"))
                            .value("urlstring", v.t("url"))
                            .value("publickey", v.t("pubkey")),
                        v.o({"-l", "--local"}),
                        v.o({"-k", "--kvset"}),
                    }),
                    v.o({"-o", "--output"})
                        .value("partition", v.t("opart"))
                        .value("filename", v.t("ofile"))
                        .required(),
                    v.o({"-e", "--export"}).value("directory", v.t("export")).required(),
                }),
                v.o({"-x", "--hex"}),
                v.o({"-tb", "--total_bin"}),
                v.o({"-kp", "--kp"}),
            }),
            v.o({"-c", "--combine"}).value("zip file", zip2).required(),
            v.o({"-m", "--compare"}).value("zip file", zip2).required(),
            opt::group({
                v.o({"-spk", "--sign-pvk"}).value("private_key_file_path", v.t("key")).required(),
                v.o({"-dt", "--digest-scheme"}).value("digest_scheme", v.t("digest")).required().doc(kDigestDoc),
                v.o({"-st", "--signature-scheme"})
                    .value("signature_scheme", v.t("scheme"))
                    .required()
                    .doc(kSignatureDoc),
                v.o({"-hv", "--head-version"}).value("head version", v.t("hv")),
                v.o({"-pn", "--partition"}).value("partition_name", partition),
                v.o({"-kn", "--keyname"}).value("key_name", v.t("keyname")),
                v.o({"-iver", "--image-version"}).value("image_version", v.t("iver")),
                v.o({"-iv", "--iv"}).value("iv", v.t("iv")),
                v.o({"-aad", "--aad"}).value("aad", v.t("aad")),
                v.o({"-tlen", "--tag_len"}).value("tag_len", v.t("tlen")),
            }),
            v.o({"-mt", "--mtb"}).required(),
            v.o({"-pk", "--pkey"}).required(),
            v.o({"-op", "--otp"}).required(),
            v.o({"-rop", "--rotp"}).required(),
            v.o({"-vf", "--verify"}).value("partition name", partition).required(),
        }),
        v.o({"-v", "--version"}).value("version", v.t("version")),
        v.o({"-p", "--print-info"}),
        v.o({"-d", "--debug-print"}),
    });
}

opt::NodePtr diff_grammar(Vars& v)
{
    std::string& old_file = v.t("old");  // -i, -t and -a
    std::string& new_file = v.t("new");  // -i and -t
    std::string& patch = v.t("patch");   // -t and -a
    std::string& out = v.t("out");       // both -o
    return opt::group({
        opt::one_of({
            opt::sequence({
                opt::one_of({
                    opt::value("diffconfig.yaml", v.t("config")),
                    opt::value("image.zip", v.t("old_image")),
                }),
                opt::one_of({
                    opt::sequence({
                        v.o({"-i", "--input"}).value("oldFile", old_file).value("newFile", new_file),
                        v.o({"-o", "--output"}).value("outName", out),
                    }),
                    v.o({"-t", "--test"})
                        .value("oldFile", old_file)
                        .value("newFile", new_file)
                        .value("patchFile", patch),
                    v.o({"-a", "--patch"}).value("oldFile", old_file).value("patchFile", patch),
                }),
            }),
            opt::sequence({
                v.o({"-f", "--fota"})
                    .value("oldImage.zip", v.t("old_image"))
                    .value("newImage.zip", v.t("new_image")),
                v.o({"-v", "--version"}).value("version", v.t("version")).required(),
                v.o({"-o", "--output"}).value("outName", out),
                v.o({"-s", "--signature"})
                    .value("keySn", v.t("sn"))
                    .value("urlString", v.t("url"))
                    .value("publickey", v.t("pubkey")),
                v.o({"-spk", "--sign-pvk"}).value("private_key_file_path", v.t("key")),
                v.o({"-dt", "--digest-scheme"}).value("digest_scheme", v.t("digest")),
                v.o({"-st", "--signature-scheme"}).value("signature_scheme", v.t("scheme")),
                v.o({"-cp", "--cp"}).value("compress_preset", v.t("preset")),
            }),
        }),
        v.o({"-r", "--force"}),
        v.o({"-p", "--print-info"}),
        v.o({"-d", "--debug-print"}),
    });
}

opt::NodePtr flash_grammar(Vars& v)
{
    std::string& partition = v.t("partition");  // -e, -w and -r
    return opt::group({
        opt::value("images.zip", v.t("package")),
        opt::one_of({
            v.o({"-e", "--erase"}).value("partition name", partition).required(),
            v.o({"-w", "--write"}).value("partition name", partition).required(),
            v.o({"-a", "--all"}).required(),
            v.o({"-r", "--read"}).value("partition name", partition).value("out file", v.t("out")).required(),
            v.o({"-ep", "--erase-chip"}).required(),
            v.o({"-eg", "--erase-range"}).value("range_start", v.t("start")).value("range_end", v.t("end")).required(),
        }),
        opt::group({
            v.o({"-f", "--elf"}).value("flash elf file", v.t("driver")),
            v.o({"-p", "--path"}).value("toolchain path", v.t("toolchain")),
            v.o({"-v", "--verify"}),
            v.o({"-x", "--excute"}).value("gdbinit file", v.t("gdbinit")),
            v.o({"-b", "--reboot"}),
            v.o({"-d", "--debug-print"}),
        }),
    });
}

opt::NodePtr kp_grammar(Vars& v)
{
    return opt::group({
        opt::value("kp file", v.t("file")),
        v.o({"-t", "--key-type"}).value("key_type", v.t("type")).required(),
        v.o({"-k", "--key"}).value("pubkey_file", v.t("key")).required(),
        v.o({"-b", "--binary"}),
        v.o({"-dt", "--digest-scheme"}).value("digest_scheme", v.t("digest")),
        v.o({"-p", "--plain"}),
        v.o({"-s", "--secure-boot"}),
        v.o({"-d", "--debug-print"}),
    });
}

opt::NodePtr pack_grammar(Vars& v)
{
    return opt::group({
        v.o({"-i", "--input"}).values("input file", v.lists["inputs"]).required(),
        v.o({"-o", "--output"}).value("output file", v.t("output")).required(),
        v.o({"-n", "--align-size"}).value("align size", v.t("align")),
        v.o({"-c", "--compress"}),
        v.o({"-hv", "--head-version"}).value("head_version", v.t("hv")),
        v.o({"-d", "--debug-print"}),
    });
}

opt::NodePtr uart_grammar(Vars& v)
{
    return opt::group({
        opt::value("serial name", v.t("port")),
        opt::one_of({
            v.o({"-t", "--test"}).required(),
            v.o({"-r", "--read"}).required(),
            v.o({"-w", "--write"}).required(),
            opt::group({
                v.o({"-u", "--update"}).value("OTA file", v.t("file")).value("offset", v.t("offset")).required(),
                v.o({"-l", "--loop"}),
            }),
        }),
    });
}

TEST(OptionGrammar, ImageCommand)
{
    check_cases(image_grammar, {
        {{"img.zip", "-p"}, "-p path=img.zip"},
        {{}, "MissingRequired(<image zip file>)"},
        {{"-p", "img.zip", "-o", "boot", "boot.bin", "-x"}, "-o -p -x ofile=boot.bin opart=boot path=img.zip"},
        {{"img.zip", "--import", "dir"}, "-i import=dir path=img.zip"},
        {{"img.zip", "-i", "d", "-s", "1", "u", "pk", "-l", "-k", "-x", "-tb", "-w", "pw"},
         "-i -k -l -s -tb -w -x import=d password=pw path=img.zip pubkey=pk sn=1 url=u"},
        // Arguments of two alternatives conflict at every level, earlier ones too.
        {{"img.zip", "-i", "dir", "-e", "out"}, "path=img.zip Conflict(-i)@1 Conflict(-e)@3"},
        {{"img.zip", "-mt", "-kn", "k"}, "path=img.zip Conflict(-mt)@1 Conflict(-kn)@2"},
        {{"img.zip", "-i", "d", "-x", "-mt", "-p"},
         "-p path=img.zip Conflict(-i)@1 Conflict(-x)@3 Conflict(-mt)@4"},
        {{"img.zip", "-c", "b.zip", "-m", "c.zip"}, "path=img.zip Conflict(-c)@1 Conflict(-m)@3"},
        // Required within the alternative in use only.
        {{"img.zip", "-spk", "k.pem"},
         "-spk key=k.pem path=img.zip MissingRequired(-dt <digest_scheme>) "
         "MissingRequired(-st <signature_scheme>)"},
        {{"img.zip", "-st", "RSA2048", "-pn", "boot", "-dt", "SHA256", "-spk", "k.pem", "-kn", "k1"},
         "-dt -kn -pn -spk -st digest=SHA256 key=k.pem keyname=k1 partition=boot path=img.zip "
         "scheme=RSA2048"},
        {{"img.zip", "-vf", "boot"}, "-vf partition=boot path=img.zip"},
        // Repeats, missing values, surplus and empty arguments.
        {{"img.zip", "-c", "b.zip", "-c", "c.zip"}, "-c path=img.zip zip2=b.zip Repeated(-c)@3"},
        {{"img.zip", "-s", "1", "url"}, "-s path=img.zip sn=1 url=url MissingValue(publickey)@1"},
        {{"img.zip", "-w", "-p"}, "-p -w path=img.zip MissingValue(password)@1"},
        {{"img.zip", "-o", "boot"}, "-o opart=boot path=img.zip MissingValue(filename)@1"},
        {{"img.zip", "other.zip"}, "path=img.zip Unknown(other.zip)@1"},
        {{"img.zip", ""}, "path=img.zip Unknown()@1"},
        {{"", "img.zip"}, "path=img.zip Unknown()@0"},
    });
}

TEST(OptionGrammar, DiffCommand)
{
    check_cases(diff_grammar, {
        {{"cfg.yaml", "-i", "a", "b"}, "-i config=cfg.yaml new=b old=a"},
        {{"cfg.yaml", "-i", "a", "b", "-o", "p.patch", "-d"}, "-d -i -o config=cfg.yaml new=b old=a out=p.patch"},
        {{"cfg.yaml", "-t", "a", "b", "p"}, "-t config=cfg.yaml new=b old=a patch=p"},
        {{"cfg.yaml", "-a", "a", "p", "-t", "x", "y", "z"}, "config=cfg.yaml Conflict(-a)@1 Conflict(-t)@4"},
        // The second positional alternative is never reachable once the first took one.
        {{"cfg.yaml", "extra"}, "config=cfg.yaml Unknown(extra)@1"},
        // The patch road is a sequence: its operation comes after the configuration.
        {{"-i", "a", "b", "cfg.yaml"}, "config=cfg.yaml Blocked(-i)@0"},
        {{"-f", "o.zip", "n.zip"}, "-f new_image=n.zip old_image=o.zip MissingRequired(-v <version>)"},
        {{"-f", "o.zip", "n.zip", "-v", "2", "-o", "ota.bin", "-r"},
         "-f -o -r -v new_image=n.zip old_image=o.zip out=ota.bin version=2"},
        {{"-f", "o.zip", "n.zip", "-v", "2", "-o", "x", "-o", "y"},
         "-f -o -v new_image=n.zip old_image=o.zip out=x version=2 Repeated(-o)@7"},
        {{"-f", "o.zip", "n.zip", "-o", "x", "-v", "2"},
         "-f -v new_image=n.zip old_image=o.zip version=2 Blocked(-o)@3"},
    });
}

TEST(OptionGrammar, DiffRoadsConflictLeaveNothingAndTheChoiceMissing)
{
    Vars vars;
    const opt::NodePtr grammar = diff_grammar(vars);
    const opt::ParseResult result = opt::parse(grammar, {"cfg.yaml", "-f", "o", "n", "-v", "1"});
    ASSERT_EQ(result.errors.size(), 4u);
    const int conflicting[] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result.errors[i].kind, opt::ErrorKind::Conflict);
        EXPECT_EQ(result.errors[i].arg_index, conflicting[i]);
    }
    EXPECT_EQ(result.errors[3].kind, opt::ErrorKind::MissingRequired);
    EXPECT_EQ(result.errors[3].arg_index, -1);
    EXPECT_EQ(outcome({}, vars), "");
}

TEST(OptionGrammar, FlashCommand)
{
    const std::string missing_operation =
        "MissingRequired((-e <partition name> | -w <partition name> | -a | "
        "-r <partition name> <out file> | -ep | -eg <range_start> <range_end>))";
    check_cases(flash_grammar, {
        {{"img.zip", "-w", "boot", "-f", "drv.elf", "-v"}, "-f -v -w driver=drv.elf package=img.zip partition=boot"},
        {{"img.zip", "-r", "app", "app.bin", "-x", "gdb.init"}, "-r -x gdbinit=gdb.init out=app.bin package=img.zip partition=app"},
        // Conflicting operations leave the required choice unmade.
        {{"img.zip", "-e", "boot", "-r", "app", "app.bin"},
         "package=img.zip Conflict(-e)@1 Conflict(-r)@3 " + missing_operation},
        {{"img.zip", "-w", "a", "-w", "b"}, "-w package=img.zip partition=a Repeated(-w)@3"},
        {{"img.zip", "-e"}, "-e package=img.zip MissingValue(partition name)@1"},
        {{"img.zip", "-eg", "0x0", "-d"}, "-d -eg package=img.zip start=0x0 MissingValue(range_end)@1"},
        {{"img.zip"}, "package=img.zip " + missing_operation},
    });
}

TEST(OptionGrammar, KpCommand)
{
    check_cases(kp_grammar, {
        {{"k.bin", "-t", "RSA1024", "-k", "pub.pem", "-p", "-s"}, "-k -p -s -t file=k.bin key=pub.pem type=RSA1024"},
        {{"k.bin"}, "file=k.bin MissingRequired(-t <key_type>) MissingRequired(-k <pubkey_file>)"},
        {{"k.bin", "-t", "-k", "pub.pem"}, "-k -t file=k.bin key=pub.pem MissingValue(key_type)@1"},
        {{"-t", "RSA1024", "-k", "k.pem"}, "-k -t key=k.pem type=RSA1024 MissingRequired(<kp file>)"},
        {{"k.bin", "-t", "a", "-k", "b", "k2.bin"}, "-k -t file=k.bin key=b type=a Unknown(k2.bin)@5"},
    });
}

TEST(OptionGrammar, PackCommand)
{
    check_cases(pack_grammar, {
        {{"-i", "a.bin", "b.bin", "c.bin", "-o", "out.pack", "-c"}, "-c -i -o output=out.pack inputs=[a.bin,b.bin,c.bin]"},
        {{"-i", "-o", "x"}, "-i -o output=x MissingValue(input file)@0"},
        {{"-o", "x", "a.bin"}, "-o output=x Unknown(a.bin)@2 MissingRequired(-i <input file>...)"},
        {{"-c", "-i", "a", "-n", "512"}, "-c -i -n align=512 inputs=[a] MissingRequired(-o <output file>)"},
        {{"-i", "a", "", "b", "-o", "x"}, "-i -o output=x inputs=[a] Unknown()@2 Unknown(b)@3"},
        {{"-i", "a", "-i", "b", "c", "-o", "x"}, "-i -o output=x inputs=[a] Repeated(-i)@2"},
    });
}

TEST(OptionGrammar, UartCommand)
{
    const std::string missing_operation = "MissingRequired((-t | -r | -w | -u <OTA file> <offset> [-l]))";
    check_cases(uart_grammar, {
        {{"/dev/ttyS0", "-u", "ota.bin", "0x1000", "-l"}, "-l -u file=ota.bin offset=0x1000 port=/dev/ttyS0"},
        {{"-r", "/dev/ttyS0"}, "-r port=/dev/ttyS0"},
        {{"/dev/ttyS0", "-u", "ota.bin"}, "-u file=ota.bin port=/dev/ttyS0 MissingValue(offset)@1"},
        {{"/dev/ttyS0", "-l"}, "-l port=/dev/ttyS0 MissingRequired(-u <OTA file> <offset>)"},
        {{"/dev/ttyS0", "-t", "-r"}, "port=/dev/ttyS0 Conflict(-t)@1 Conflict(-r)@2 " + missing_operation},
        {{"/dev/ttyS0"}, "port=/dev/ttyS0 " + missing_operation},
    });
}

// Small grammars for what the command grammars above do not reach.
opt::NodePtr positional_grammar(Vars& v)
{
    return opt::sequence({
        opt::value("in", v.t("in")),
        opt::optional_value("out", v.t("out")),
        opt::sequence({v.o({"-x"}).required(), opt::value("after x", v.t("after"))}),
    });
}

opt::NodePtr single_option_grammar(Vars& v)
{
    return v.o({"-x"}).value("n", v.t("n")).required();
}

TEST(OptionGrammar, PositionalValuesAndSequences)
{
    check_cases(positional_grammar, {
        {{"a", "b", "-x", "c"}, "-x after=c in=a out=b"},
        // Values are filled greedily in grammar order.
        {{"a", "-x", "c"}, "-x in=a out=c MissingRequired(<after x>)"},
        // The value after -x waits for -x; -x waits for the required "in".
        {{"a", "b", "c"}, "in=a out=b Unknown(c)@2 MissingRequired(-x <after x>)"},
        {{"-x", "a"}, "in=a Blocked(-x)@0 MissingRequired(-x <after x>)"},
    });
    check_cases(single_option_grammar, {
        {{}, "MissingRequired(-x <n>)"},
        {{"-x", "5"}, "-x n=5"},
        {{"-x", "-x"}, "-x MissingValue(n)@0 Repeated(-x)@1"},
    });
}

TEST(OptionGrammar, VariablesAreResetBeforeEachParse)
{
    Vars vars;
    const opt::NodePtr grammar = kp_grammar(vars);
    vars.flags["-b"] = true;
    vars.texts["digest"] = "stale";
    EXPECT_TRUE(opt::parse(grammar, {"k.bin", "-t", "a", "-k", "b"}).ok());
    EXPECT_EQ(outcome({}, vars), "-k -t file=k.bin key=b type=a");
    EXPECT_FALSE(opt::parse(grammar, {"-p"}).ok());
    EXPECT_EQ(outcome({}, vars), "-p");
}

TEST(OptionGrammar, ArgvIndicesCountFromTheVector)
{
    Vars vars;
    const opt::NodePtr grammar = kp_grammar(vars);
    char prog[] = "kp", file[] = "k.bin", extra[] = "extra", t[] = "-t";
    char* argv[] = {prog, file, extra, t};
    const opt::ParseResult result = opt::parse(grammar, 4, argv);
    EXPECT_EQ(outcome(result, vars),
              "-t file=k.bin Unknown(extra)@2 MissingValue(key_type)@3 MissingRequired(-k <pubkey_file>)");
    EXPECT_EQ(outcome(opt::parse(grammar, 4, argv, 2), vars),
              "-t file=extra MissingValue(key_type)@3 MissingRequired(-k <pubkey_file>)");
}

TEST(OptionGrammar, ImageUsage)
{
    Vars vars;
    EXPECT_EQ(opt::make_usage(image_grammar(vars), "image"),
              "image <image zip file> [-w <password>] "
              "[[[-i <file or directory>] [-s <sn> <urlstring> <publickey>] [-l] [-k] | "
              "-o <partition> <filename> | -e <directory>] [-x] [-tb] [-kp] | "
              "-c <zip file> | -m <zip file> | "
              "-spk <private_key_file_path> -dt <digest_scheme> -st <signature_scheme> [-hv <head version>] "
              "[-pn <partition_name>] [-kn <key_name>] [-iver <image_version>] [-iv <iv>] [-aad <aad>] "
              "[-tlen <tag_len>] | -mt | -pk | -op | -rop | -vf <partition name>] "
              "[-v <version>] [-p] [-d]");
}

TEST(OptionGrammar, ManPageLayout)
{
    std::string in, level, key;
    std::vector<std::string> files;
    bool verbose = false;
    const opt::NodePtr grammar = opt::group({
        opt::value("input", in, "the file to read"),
        opt::optional_value("level", level),
        opt::one_of({
            opt::option({"-k", "--key"}).value("key file", key).required().doc("key to use:\nRSA\nECC"),
            opt::option({"-f", "--files"}).values("file", files).required(),
        }),
        opt::group({opt::option({"-v"}).set(verbose)}, "Output:"),
    });
    EXPECT_EQ(opt::make_usage(grammar, "tool"),
              "tool <input> [<level>] (-k <key file> | -f <file>...) [-v]");
    EXPECT_EQ(opt::make_man_page(grammar, "tool"),
              "SYNOPSIS\n"
              "        tool <input> [<level>] (-k <key file> | -f <file>...) [-v]\n"
              "\n"
              "OPTIONS\n"
              "        <input>\n"
              "                the file to read\n"
              "        -k, --key <key file>\n"
              "                key to use:\n"
              "                RSA\n"
              "                ECC\n"
              "        -f, --files <file>...\n"
              "        Output:\n"
              "        -v\n");
    EXPECT_EQ(opt::make_man_page(opt::value("x", in), "p"), "SYNOPSIS\n        p <x>\n");
}

TEST(OptionGrammar, ParseOrPrintManPrintsOnlyOnError)
{
    Vars vars;
    const opt::NodePtr grammar = uart_grammar(vars);
    char prog[] = "uart", port[] = "/dev/ttyS0", read[] = "-r";
    char* good[] = {prog, port, read};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(opt::parse_or_print_man(grammar, 3, good).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    char* bad[] = {prog, port};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(opt::parse_or_print_man(grammar, 2, bad).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), opt::make_man_page(grammar, "uart"));
    EXPECT_EQ(vars.texts["port"], "/dev/ttyS0");
}

TEST(OptionGrammar, DeclarationMisuseThrows)
{
    std::string text;
    std::vector<std::string> list;
    EXPECT_THROW(opt::option({}), std::logic_error);
    EXPECT_THROW(opt::option({"-a"}).values("x", list).value("y", text), std::logic_error);
    EXPECT_THROW(opt::option({"-a"}).values("x", list).values("y", list), std::logic_error);
}

}  // namespace
