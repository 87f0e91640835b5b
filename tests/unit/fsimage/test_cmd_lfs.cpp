// The lfs command's real grammar: which arguments it accepts and what it fills in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsimage/cmd_lfs.h"

namespace {

// "<flags> <name=value ...> <errors>" of one parse.
std::string outcome(const std::vector<std::string>& args)
{
    // Renders one parse on a fresh argument set: set flags in the fixed order list, create,
    // unpack, debug, then non-empty text fields as name=value in table order, then "error" if the
    // parse failed. The output therefore does not depend on argument order; {"img", "-c", "tree",
    // "-s", "0x100000"} renders as "create image=img c=tree s=0x100000".
    lfs_args_t a;
    opt::ParseResult r = opt::parse(lfs_grammar(a), args);
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    const std::pair<const char*, bool> flags[] = {{"list", a.list}, {"create", a.create}, {"unpack", a.unpack},
                                                  {"debug", a.debug}};
    for (const auto& f : flags) {
        if (f.second) add(f.first);
    }
    const std::pair<const char*, const std::string*> texts[] = {
        {"image", &a.image}, {"c", &a.create_dir}, {"u", &a.unpack_dir}, {"s", &a.size},      {"b", &a.block},
        {"p", &a.page},      {"r", &a.read},       {"y", &a.cycles},     {"h", &a.cache},     {"k", &a.lookahead},
    };
    for (const auto& t : texts) {
        if (!t.second->empty()) add(std::string(t.first) + "=" + *t.second);
    }
    // Fields filled before a failure still show, so an expected line tells how far parsing got:
    // "img -l" without -s renders as "list image=img error".
    if (!r.ok()) add("error");
    return out;
}

// Two of the cases expect neither flag and no c=d, only the image, the size and the error: a
// conflict between -l and -c, and -l given before the image. Failing cases print their joined
// arguments.
TEST(LfsGrammar, ParsesTheCommandLines)
{
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{"img", "-c", "tree", "-s", "0x100000"}, "create image=img c=tree s=0x100000"},
        {{"img", "-s", "0x100000", "-b", "512", "-u", "out"}, "unpack image=img u=out s=0x100000 b=512"},
        {{"img", "--list", "--size", "4096", "--block", "128", "--debug-print"}, "list debug image=img s=4096 b=128"},
        {{"img", "-l", "-s", "1", "-p", "2", "-r", "3", "-y", "4", "-h", "5", "-k", "6"},
         "list image=img s=1 p=2 r=3 y=4 h=5 k=6"},
        {{"img", "-l"}, "list image=img error"},                              // -s is required
        {{"img", "-l", "-c", "d", "-s", "1"}, "image=img s=1 error"},         // one of -l, -c, -u
        {{"img", "-c", "-s", "1"}, "create image=img s=1 error"},             // -c needs its directory
        {{"-l", "img", "-s", "1"}, "image=img s=1 error"},                    // the image comes first
        {{"img", "-l", "-s", "1", "-s", "2"}, "list image=img s=1 error"},    // no option repeats
        {{"img", "extra", "-l", "-s", "1"}, "list image=img s=1 error"},
        {{}, "error"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        EXPECT_EQ(outcome(c.args), c.expect) << joined;
    }
}

// The generated page must contain each option's synopsis, with its placeholder, and the help line
// that gives the default block size.
TEST(LfsGrammar, ManualPageNamesEveryOption)
{
    lfs_args_t a;
    const std::string page = opt::make_man_page(lfs_grammar(a), "lfs");
    for (const char* text : {"<fs image file>", "-l, --list", "-c, --create <pack dir>", "-u, --unpack <unpack dir>",
                             "-s, --size <fs size>", "-b, --block <block size>", "-p, --prog <page size>",
                             "-r, --read <read size>", "-y, --cycles <block cycles>", "-h, --cache <cache size>",
                             "-k, --lookahead <lookahead size>", "-d, --debug-print",
                             "fs block size, in bytes, default is 4096"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    }
}

}  // namespace
