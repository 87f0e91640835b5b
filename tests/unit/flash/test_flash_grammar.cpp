// The real grammars of the flash and flashbin commands.
#include <gtest/gtest.h>

#include "flash/cmd_flash.h"
#include "flash/cmd_flashbin.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Names each parsed flash_args_t member for grammar_table. Flags go by their option and texts by a
// short key. An expected string lists the set flags, then the filled texts as key=value, each
// group sorted, and then the errors with the index of the argument they were reported at.
Filled flash_filled(const flash_args_t& a)
{
    Filled f;
    f.flags = {{"-e", a.erase},       {"-w", a.write},          {"-a", a.all},    {"-r", a.read},
               {"-ep", a.erase_chip}, {"-eg", a.erase_range},   {"-v", a.verify}, {"-b", a.reboot},
               {"-d", a.debug}};
    f.texts = {{"zip", a.zip},          {"part", a.partition}, {"out", a.out_file},        {"start", a.range_start},
               {"end", a.range_end},    {"elf", a.elf},        {"path", a.toolchain},      {"init", a.init_file}};
    return f;
}

// Flashbin has no package, -e, -a or -b. It adds an input file, an address, a length and the eMMC
// area, the last filled from -z.
Filled flashbin_filled(const flashbin_args_t& a)
{
    Filled f;
    f.flags = {{"-w", a.write},         {"-r", a.read},   {"-ep", a.erase_chip},
               {"-eg", a.erase_range},  {"-v", a.verify}, {"-d", a.debug}};
    f.texts = {{"in", a.in_file},   {"out", a.out_file},  {"addr", a.address}, {"len", a.length},
               {"start", a.range_start}, {"end", a.range_end}, {"elf", a.elf},  {"path", a.toolchain},
               {"init", a.init_file},    {"area", a.area}};
    return f;
}

// Long and short forms map to the same fields: --all fills -a, -f fills elf, -p fills path and -x
// fills init. In {"img.zip", "-w", "app", "-e", "boot"}, -w at index 1 and -e at index 3 are both
// reported as conflicts, and neither operation is kept.
TEST(FlashGrammar, Parses)
{
    grammar_table::check(flash_grammar, flash_filled, {
        {{"img.zip", "-w", "app"}, "-w part=app zip=img.zip"},
        {{"-v", "img.zip", "--all", "-f", "d.elf", "-p", "/tc", "-x", "g", "-b", "-d"},
         "-a -b -d -v elf=d.elf init=g path=/tc zip=img.zip"},
        {{"img.zip", "-r", "app", "out.bin"}, "-r out=out.bin part=app zip=img.zip"},
        {{"img.zip", "--erase", "kp"}, "-e part=kp zip=img.zip"},
        {{"img.zip", "-ep"}, "-ep zip=img.zip"},
        {{"img.zip", "-eg", "0x1000", "0x2000"}, "-eg end=0x2000 start=0x1000 zip=img.zip"},
        // No operation is no error: the package loads and nothing runs.
        {{"img.zip"}, "zip=img.zip"},
        {{}, "MissingRequired(<images.zip>)"},
        // Operations exclude each other, earlier ones too; repeats and missing values.
        {{"img.zip", "-w", "app", "-e", "boot"}, "zip=img.zip Conflict(-w)@1 Conflict(-e)@3"},
        {{"img.zip", "-a", "-ep"}, "zip=img.zip Conflict(-a)@1 Conflict(-ep)@2"},
        {{"img.zip", "-r", "app"}, "-r part=app zip=img.zip MissingValue(out file)@1"},
        {{"img.zip", "-eg", "0x1000"}, "-eg start=0x1000 zip=img.zip MissingValue(range_end)@1"},
        {{"img.zip", "-v", "-v"}, "-v zip=img.zip Repeated(-v)@2"},
        {{"img.zip", "-k"}, "zip=img.zip Unknown(-k)@1"},
        {{"img.zip", "other.zip"}, "zip=img.zip Unknown(other.zip)@1"},
    });
}

// Values follow their operation by position: -w takes the input file and address, and -r takes the
// output file, address and length. In the first case -v after -f still counts as a flag.
TEST(FlashbinGrammar, Parses)
{
    grammar_table::check(flashbin_grammar, flashbin_filled, {
        {{"-w", "app.bin", "0x10000", "-f", "d.elf", "-v"}, "-v -w addr=0x10000 elf=d.elf in=app.bin"},
        {{"-f", "d.elf", "-r", "out.bin", "0x0", "0x1000", "-z", "2"},
         "-r addr=0x0 area=2 elf=d.elf len=0x1000 out=out.bin"},
        {{"--erase-chip", "--elf", "d.elf", "-p", "/tc", "-x", "g", "-d"}, "-d -ep elf=d.elf init=g path=/tc"},
        {{"-eg", "1", "2", "-f", "d.elf"}, "-eg elf=d.elf end=2 start=1"},
        {{"-f", "d.elf"}, "elf=d.elf"},
        // The driver file is required by the grammar (and checked by the handler).
        {{"-w", "app.bin", "0x0"}, "-w addr=0x0 in=app.bin MissingRequired(-f <flash elf file>)"},
        {{"-w", "a", "1", "-r", "b", "2", "3", "-f", "d"}, "elf=d Conflict(-w)@0 Conflict(-r)@3"},
        {{"-w", "app.bin", "-f", "d"}, "-w elf=d in=app.bin MissingValue(write address)@0"},
        {{"-f", "d", "-z"}, "elf=d MissingValue(area)@2"},
        {{"-f", "d", "extra"}, "elf=d Unknown(extra)@2"},
    });
}

TEST(FlashGrammar, ManualPages)
{
    flash_args_t flash_args;
    std::string page = opt::make_man_page(flash_grammar(flash_args), "flash");
    // "SYNOPSIS\n" ends at index 8, so searching for a newline from 17 finds the end of the
    // synopsis line; the substring keeps the heading and that one line.
    EXPECT_EQ(page.substr(0, page.find('\n', 17) + 1),
              "SYNOPSIS\n        flash <images.zip> [-e <partition name> | -w <partition name> | -a | -r <partition "
              "name> <out file> | -ep | -eg <range_start> <range_end>] [-f <flash elf file>] [-p <toolchain path>] "
              "[-v] [-x <gdbinit file>] [-b] [-d]\n");
    flashbin_args_t flashbin_args;
    page = opt::make_man_page(flashbin_grammar(flashbin_args), "flashbin");
    // The help for -z must appear word for word, with its 8- and 16-space indents.
    EXPECT_NE(page.find("        -z, --area <area>\n                emmc partition area, 0:user,1:boot1,2:boot2\n"),
              std::string::npos)
        << page;
}

}  // namespace
