// The grammar module on small grammars of its own; the commands' real grammars are
// tested with their subsystems.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/option_grammar.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Case;
using grammar_table::Filled;
using grammar_table::outcome;

// The variables a test grammar binds, by name.
struct Vars : Filled {
    // An option whose truth value is kept under its first name.
    opt::Option o(const std::vector<std::string>& names)
    {
        bool& flag = flags[names.front()];
        return opt::option(names).set(flag);
    }
    std::string& t(const std::string& name) { return texts[name]; }
};

Filled filled(const Vars& v)
{
    return v;
}

void check_cases(opt::NodePtr (*build)(Vars&), const std::vector<Case>& cases)
{
    grammar_table::check(build, filled, cases);
}

// A positional value and one operation out of several, one of them a group with an
// optional member, then optional settings.
opt::NodePtr operation_grammar(Vars& v)
{
    std::string& name = v.t("name");  // -e and -r
    return opt::group({
        opt::value("target", v.t("target")),
        opt::one_of({
            v.o({"-e", "--erase"}).value("name", name).required(),
            v.o({"-r", "--read"}).value("name", name).value("out", v.t("out")).required(),
            v.o({"-a", "--all"}).required(),
            opt::group({
                v.o({"-u", "--update"}).value("file", v.t("file")).value("offset", v.t("offset")).required(),
                v.o({"-l", "--loop"}),
            }),
        }),
        opt::group({
            v.o({"-v", "--verify"}),
            v.o({"-x"}).value("script", v.t("script")),
        }),
    });
}

// Choices inside choices: the alternatives of the outer choice are a group holding a
// second choice, a required option, and a group whose members are required together.
opt::NodePtr nested_choice_grammar(Vars& v)
{
    return opt::group({
        opt::value("path", v.t("path")),
        opt::one_of({
            opt::group({
                opt::one_of({
                    opt::group({v.o({"-i"}).value("dir", v.t("dir")), v.o({"-l"})}),
                    v.o({"-e"}).value("out", v.t("out")).required(),
                }),
                v.o({"-x"}),
            }),
            v.o({"-c"}).value("zip", v.t("zip")).required(),
            opt::group({
                v.o({"-s"}).value("key", v.t("key")).required(),
                v.o({"-t"}).value("scheme", v.t("scheme")).required(),
                v.o({"-n"}).value("name", v.t("name")),
            }),
            v.o({"-m"}).required(),
        }),
        v.o({"-p"}),
    });
}

// A positional value and required options.
opt::NodePtr file_grammar(Vars& v)
{
    return opt::group({
        opt::value("file", v.t("file")),
        v.o({"-t", "--type"}).value("type", v.t("type")).required(),
        v.o({"-k", "--key"}).value("key", v.t("key")).required(),
        v.o({"-b"}),
        v.o({"-p"}),
    });
}

// An option taking one or more values.
opt::NodePtr list_grammar(Vars& v)
{
    return opt::group({
        v.o({"-i", "--input"}).values("input", v.lists["inputs"]).required(),
        v.o({"-o", "--output"}).value("output", v.t("output")).required(),
        v.o({"-n"}).value("align", v.t("align")),
        v.o({"-c"}),
    });
}

// Options that must come in order.
opt::NodePtr option_sequence_grammar(Vars& v)
{
    return opt::sequence({
        v.o({"-f"}).value("from", v.t("from")),
        v.o({"-v"}).value("version", v.t("version")).required(),
        v.o({"-o"}).value("out", v.t("out")),
    });
}

opt::NodePtr positional_grammar(Vars& v)
{
    return opt::sequence({
        opt::value("in", v.t("in")),
        opt::value("out", v.t("out")),
        opt::sequence({v.o({"-x"}).required(), opt::value("after x", v.t("after"))}),
    });
}

opt::NodePtr single_option_grammar(Vars& v)
{
    return v.o({"-x"}).value("n", v.t("n")).required();
}

TEST(OptionGrammar, OneOperationOfSeveral)
{
    const std::string missing_operation =
        "MissingRequired((-e <name> | -r <name> <out> | -a | -u <file> <offset> [-l]))";
    check_cases(operation_grammar, {
        {{"t", "-r", "app", "app.bin", "-x", "s"}, "-r -x name=app out=app.bin script=s target=t"},
        {{"-a", "t", "--verify"}, "-a -v target=t"},
        {{"t", "--update", "f.bin", "0x10", "-l"}, "-l -u file=f.bin offset=0x10 target=t"},
        // Conflicting operations leave the required choice unmade.
        {{"t", "-e", "boot", "-r", "app", "app.bin"},
         "target=t Conflict(-e)@1 Conflict(-r)@3 " + missing_operation},
        {{"t", "-e", "a", "-e", "b"}, "-e name=a target=t Repeated(-e)@3"},
        {{"t", "-e"}, "-e target=t MissingValue(name)@1"},
        {{"t", "-r", "app", "-v"}, "-r -v name=app target=t MissingValue(out)@1"},
        // The optional member of a group alternative does not stand for its required one.
        {{"t", "-l"}, "-l target=t MissingRequired(-u <file> <offset>)"},
        {{"t"}, "target=t " + missing_operation},
    });
}

TEST(OptionGrammar, NestedChoicesConflictAtEveryLevel)
{
    check_cases(nested_choice_grammar, {
        {{"-p", "z", "-i", "d", "-l", "-x"}, "-i -l -p -x dir=d path=z"},
        // Arguments of two alternatives conflict at every level, earlier ones too.
        {{"z", "-i", "d", "-e", "o"}, "path=z Conflict(-i)@1 Conflict(-e)@3"},
        {{"z", "-m", "-n", "k"}, "path=z Conflict(-m)@1 Conflict(-n)@2"},
        {{"z", "-i", "d", "-x", "-c", "b", "-p"}, "-p path=z Conflict(-i)@1 Conflict(-x)@3 Conflict(-c)@4"},
        // Required within the alternative in use only.
        {{"z", "-s", "k.pem"}, "-s key=k.pem path=z MissingRequired(-t <scheme>)"},
        {{"z", "-t", "RSA", "-n", "n", "-s", "k"}, "-n -s -t key=k name=n path=z scheme=RSA"},
        {{"z", "-x"}, "-x path=z"},
        // Surplus and empty arguments.
        {{"z", "other"}, "path=z Unknown(other)@1"},
        {{"z", ""}, "path=z Unknown()@1"},
        {{"", "z"}, "path=z Unknown()@0"},
        {{}, "MissingRequired(<path>)"},
    });
}

TEST(OptionGrammar, RequiredOptionsAndValues)
{
    check_cases(file_grammar, {
        {{"k.bin", "-t", "RSA", "-k", "pub.pem", "-p", "-b"}, "-b -k -p -t file=k.bin key=pub.pem type=RSA"},
        {{"k.bin"}, "file=k.bin MissingRequired(-t <type>) MissingRequired(-k <key>)"},
        {{"k.bin", "-t", "-k", "pub.pem"}, "-k -t file=k.bin key=pub.pem MissingValue(type)@1"},
        {{"-t", "RSA", "-k", "k.pem"}, "-k -t key=k.pem type=RSA MissingRequired(<file>)"},
        {{"k.bin", "-t", "a", "-k", "b", "k2.bin"}, "-k -t file=k.bin key=b type=a Unknown(k2.bin)@5"},
        // A fixed value may begin with "-"; "-" alone is a value anywhere.
        {{"-", "-t", "-RSA", "-k", "-"}, "-k -t file=- key=- type=-RSA"},
    });
}

// An argument that looks like an option and is none is named, never taken as a
// positional value or one more list value; when it is close to a required part
// that is missing, the missing part points at it and the arguments its values
// would have taken are not reported again.
TEST(OptionGrammar, MistypedOptions)
{
    check_cases(file_grammar, {
        {{"-q", "k.bin", "-t", "a", "-k", "b"}, "-k -t file=k.bin key=b type=a Unknown(-q)@0"},
        {{"k.bin", "-t", "a", "--keys", "pub.pem"},
         "-t file=k.bin type=a Unknown(--keys)@3 MissingRequired(-k <key>)@3"},
        {{"k.bin", "-tt", "a", "-kk", "b"},
         "file=k.bin Unknown(-tt)@1 Unknown(-kk)@3 MissingRequired(-t <type>)@1 MissingRequired(-k <key>)@3"},
        {{"k.bin", "-t", "a", "-zzz", "pub.pem"},
         "-t file=k.bin type=a Unknown(-zzz)@3 Unknown(pub.pem)@4 MissingRequired(-k <key>)"},
        {{"-0"}, "Unknown(-0)@0 MissingRequired(<file>) MissingRequired(-t <type>)@0 MissingRequired(-k <key>)"},
        // A long name cut short is close; a word that merely begins with a one-letter name is not.
        {{"k.bin", "-k", "b", "--ty", "RSA"}, "-k file=k.bin key=b Unknown(--ty)@3 MissingRequired(-t <type>)@3"},
        {{"k.bin", "-k", "b", "-tag", "RSA"},
         "-k file=k.bin key=b Unknown(-tag)@3 Unknown(RSA)@4 MissingRequired(-t <type>)"},
    });
    check_cases(list_grammar, {
        {{"-i", "a", "-oo", "x"}, "-i inputs=[a] Unknown(-oo)@2 MissingRequired(-o <output>)@2"},
        {{"-i", "a", "-q", "b", "-o", "x"}, "-i -o output=x inputs=[a] Unknown(-q)@2 Unknown(b)@3"},
        {{"--inputs", "a", "-o", "x"}, "-o output=x Unknown(--inputs)@0 Unknown(a)@1 MissingRequired(-i <input>...)@0"},
    });
    check_cases(operation_grammar, {
        // A choice is no one option: what follows the mistyped name is not its value.
        {{"t", "-rr", "app", "out"},
         "target=t Unknown(-rr)@1 Unknown(app)@2 Unknown(out)@3 "
         "MissingRequired((-e <name> | -r <name> <out> | -a | -u <file> <offset> [-l]))@1"},
    });
}

TEST(OptionGrammar, OneOrMoreValues)
{
    check_cases(list_grammar, {
        {{"-i", "a.bin", "b.bin", "c.bin", "-o", "out", "-c"}, "-c -i -o output=out inputs=[a.bin,b.bin,c.bin]"},
        {{"-i", "-o", "x"}, "-i -o output=x MissingValue(input)@0"},
        {{"-o", "x", "a.bin"}, "-o output=x Unknown(a.bin)@2 MissingRequired(-i <input>...)"},
        {{"-c", "-i", "a", "-n", "512"}, "-c -i -n align=512 inputs=[a] MissingRequired(-o <output>)"},
        {{"-i", "a", "", "b", "-o", "x"}, "-i -o output=x inputs=[a] Unknown()@2 Unknown(b)@3"},
        {{"-i", "a", "-i", "b", "c", "-o", "x"}, "-i -o output=x inputs=[a] Repeated(-i)@2"},
    });
}

TEST(OptionGrammar, PositionalValuesAndSequences)
{
    check_cases(positional_grammar, {
        {{"a", "b", "-x", "c"}, "-x after=c in=a out=b"},
        // Values are filled in grammar order; -x waits for both of them.
        {{"a", "-x", "c"}, "in=a out=c Blocked(-x)@1 MissingRequired(-x <after x>)"},
        // The value after -x waits for -x; -x waits for the required "in".
        {{"a", "b", "c"}, "in=a out=b Unknown(c)@2 MissingRequired(-x <after x>)"},
        {{"-x", "a"}, "in=a Blocked(-x)@0 MissingRequired(<out>) MissingRequired(-x <after x>)"},
    });
    check_cases(option_sequence_grammar, {
        {{"-f", "a", "-v", "2", "-o", "x"}, "-f -o -v from=a out=x version=2"},
        // An option after a required one that has not come yet is blocked.
        {{"-f", "a", "-o", "x", "-v", "2"}, "-f -v from=a version=2 Blocked(-o)@2"},
        {{"-v", "2", "-o", "x", "-o", "y"}, "-o -v out=x version=2 Repeated(-o)@4"},
        {{"-f", "a"}, "-f from=a MissingRequired(-v <version>)"},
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
    const opt::NodePtr grammar = file_grammar(vars);
    vars.flags["-b"] = true;
    vars.texts["type"] = "stale";
    EXPECT_TRUE(opt::parse(grammar, {"k.bin", "-t", "a", "-k", "b"}).ok());
    EXPECT_EQ(outcome({}, vars), "-k -t file=k.bin key=b type=a");
    EXPECT_FALSE(opt::parse(grammar, {"-p"}).ok());
    EXPECT_EQ(outcome({}, vars), "-p");
}

TEST(OptionGrammar, ArgvIndicesCountFromTheVector)
{
    Vars vars;
    const opt::NodePtr grammar = file_grammar(vars);
    char prog[] = "kp", file[] = "k.bin", extra[] = "extra", t[] = "-t";
    char* argv[] = {prog, file, extra, t};
    const opt::ParseResult result = opt::parse(grammar, 4, argv);
    EXPECT_EQ(outcome(result, vars), "-t file=k.bin Unknown(extra)@2 MissingValue(type)@3 MissingRequired(-k <key>)");
    EXPECT_EQ(outcome(opt::parse(grammar, 4, argv, 2), vars),
              "-t file=extra MissingValue(type)@3 MissingRequired(-k <key>)");
}

TEST(OptionGrammar, NestedUsage)
{
    // The choice is optional: its first alternative needs nothing.
    Vars vars;
    EXPECT_EQ(opt::make_usage(nested_choice_grammar(vars), "tool"),
              "tool <path> [[[-i <dir>] [-l] | -e <out>] [-x] | -c <zip> | -s <key> -t <scheme> [-n <name>] | -m] "
              "[-p]");
}

TEST(OptionGrammar, ManPageLayout)
{
    std::string in, key;
    std::vector<std::string> files;
    bool verbose = false;
    const opt::NodePtr grammar = opt::group({
        opt::value("input", in, "the file to read"),
        opt::one_of({
            opt::option({"-k", "--key"}).value("key file", key).required().doc("key to use:\nRSA\nECC"),
            opt::option({"-f", "--files"}).values("file", files).required(),
        }),
        opt::group({opt::option({"-v"}).set(verbose)}, "Output:"),
    });
    EXPECT_EQ(opt::make_usage(grammar, "tool"),
              "tool <input> (-k <key file> | -f <file>...) [-v]");
    EXPECT_EQ(opt::make_man_page(grammar, "tool"),
              "SYNOPSIS\n"
              "        tool <input> (-k <key file> | -f <file>...) [-v]\n"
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
    const opt::NodePtr grammar = operation_grammar(vars);
    char prog[] = "tool", target[] = "board", all[] = "-a";
    char* good[] = {prog, target, all};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(opt::parse_or_print_man(grammar, 3, good).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    char* bad[] = {prog, target};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(opt::parse_or_print_man(grammar, 2, bad).ok());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tool: missing (-e <name> | -r <name> <out> | -a | -u <file> <offset> [-l])\n" +
                  opt::make_man_page(grammar, "tool"));
    EXPECT_EQ(vars.texts["target"], "board");
}

// The line before the manual page says which argument was not understood and why, in
// the order the arguments came; the program name (argument 0) leads it.
TEST(OptionGrammar, TheErrorLineNamesWhatWasNotUnderstood)
{
    const struct {
        opt::NodePtr (*build)(Vars&);
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {operation_grammar, {"t", "-0", "-a"}, "tool: unknown option \"-0\""},
        {operation_grammar, {"t", "-a", "extra", "--all-of-it"},
         "tool: unexpected argument \"extra\"; unknown option \"--all-of-it\""},
        {operation_grammar, {"t", "-a", ""}, "tool: unexpected empty argument"},
        {operation_grammar, {"t", "-a", "\x1b[2J\\"}, "tool: unexpected argument \"\\x1b[2J\\\\\""},
        {operation_grammar, {"t", "-r", "app"}, "tool: missing <out> after -r"},
        {operation_grammar, {"t", "-e", "a", "-e", "b", "-e"}, "tool: -e given more than once"},
        {operation_grammar, {"t", "-e", "a", "-a"}, "tool: -e and -a can't be given together; "
                                                    "missing (-e <name> | -r <name> <out> | -a | -u <file> <offset> [-l])"},
        {nested_choice_grammar, {"z", "-q", "-i", "d", "-x", "-c", "b"},
         "tool: unknown option \"-q\"; -i, -x and -c can't be given together"},
        {file_grammar, {"k.bin"}, "tool: missing -t <type>; missing -k <key>"},
        {list_grammar, {"-i", "-o", "x"}, "tool: missing <input> after -i"},
        {positional_grammar, {"-x", "a"}, "tool: -x must come after <in>; missing <out>; missing -x <after x>"},
        {option_sequence_grammar, {"-o", "x", "-v", "2"}, "tool: -o must come after -v <version>"},
        {list_grammar, {"-i", "a", "-oo", "x"}, "tool: unknown option \"-oo\", did you mean the missing -o <output>?"},
        {list_grammar, {"-i", "a", "-o", "x", "-cc"}, "tool: unknown option \"-cc\""},
        {file_grammar, {"k.bin", "-tt", "a", "-kk", "b"},
         "tool: unknown option \"-tt\", did you mean the missing -t <type>?; "
         "unknown option \"-kk\", did you mean the missing -k <key>?"},
        {file_grammar, {"k.bin", "-t", "a", "-zzz", "b"},
         "tool: unknown option \"-zzz\"; unexpected argument \"b\"; missing -k <key>"},
        {operation_grammar, {"-q", "t"},
         "tool: unknown option \"-q\", did you mean the missing (-e <name> | -r <name> <out> | -a | -u <file> "
         "<offset> [-l])?"},
    };
    for (const auto& c : cases) {
        Vars vars;
        std::vector<std::string> words{"tool"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        const opt::ParseResult result = opt::parse(c.build(vars), static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(opt::error_line(result, words), c.line) << testing::PrintToString(c.args);
    }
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
