// The debugger dialogue of the flash programmer, against the scripted fake debugger.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "app/common.h"
#include "flash/flash_programmer.h"
#include "flash/package_programming.h"
#include "unit/flash/flash_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Adds a helper that yields a programmer already through prepare, start and init. It also adds a
// reader of the command log from a given command on, and the fixed step the driver runs after each
// request.
class ProgrammerTest : public FlashTest {
protected:
    // A started and initialised programmer on the built-in host driver (800-byte
    // buffer at the symbol's address), or on `driver`.
    std::unique_ptr<FlashProgrammer> started(const std::string& script = "{}", const std::string& driver = "")
    {
        // The programmer is given the directory fakeDebugger returns, so it finds the fake
        // debugger there under the toolchain's name.
        auto p = std::make_unique<FlashProgrammer>(fakeDebugger(script));
        bool ok = false;
        // The && chain stops at the first stage that fails. An empty driver path makes prepare
        // take the built-in "linux" driver.
        console([&] { ok = p->prepare("linux", driver, "") && p->start() && p->init(); });
        // EXPECT rather than ASSERT, since ASSERT macros only work in functions returning void; a
        // failed start still returns the programmer.
        EXPECT_TRUE(ok);
        return p;
    }

    // The commands from the first one holding `from` on.
    Lines commandsFrom(const std::string& from) const
    {
        Lines all = commands();
        // With no matching line find_if gives end, so the result is empty; the zero-length program
        // case relies on that.
        auto at = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(from) != std::string::npos; });
        return Lines(at, all.end());
    }

    // What each request ends with: $pc is read and set to the same fixed value under the built-in
    // host driver, the driver continues, and g_error is read back.
    static Lines step() { return {"print  $pc", "set $pc=4198402", "continue", "print  g_error"}; }
};

Lines join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(ProgrammerTest, StartsLoadsAndStopsAtTheLabel)
{
    auto p = started();
    // Start loads the driver, sets $psr, puts a hardware breakpoint on __bkpt_label and continues
    // to it.
    EXPECT_EQ(commands(), (Lines{"load", "set $psr=3221225472", "hb __bkpt_label", "continue"}));
    // The built-in host driver has an 800-byte buffer and no erase unit.
    EXPECT_EQ(p->driver().bufferSize, 800u);
    EXPECT_EQ(p->driver().eraseUnit, 0u);
    p->quit();
    EXPECT_EQ(commands().back(), "quit");
    EXPECT_FALSE(p->started());
}

TEST_F(ProgrammerTest, ProgramsInBufferChunksAndVerifiesEach)
{
    auto p = started();
    // 1000 bytes against an 800-byte buffer gives two chunks: 800 bytes, then 200.
    Bytes data(1000);
    std::iota(data.begin(), data.end(), 0);
    const uint32_t buffer = p->driver().bufferAddress;
    std::string out = console([&] { EXPECT_TRUE(p->program(data.data(), data.size(), 0x1000, true, kNoFlashIndex)); });
    Lines got = commandsFrom("restore");
    ASSERT_FALSE(got.empty());
    const std::string restore = got[0];
    EXPECT_EQ(restore.substr(0, 8), "restore ");
    // Only the start and end of the restore line are checked: it must load binary data at the
    // buffer address. The file name between them is not checked.
    EXPECT_EQ(restore.substr(restore.size() - (8 + std::to_string(buffer).size())), " binary " + std::to_string(buffer));
    // The verify checksum is the plain sum of the chunk's bytes, each chunk on its own.
    uint32_t sum1 = 0, sum2 = 0;
    for (size_t i = 0; i < 800; ++i) sum1 += data[i];
    for (size_t i = 800; i < 1000; ++i) sum2 += data[i];
    // Each chunk is written (g_func 1) and then verified (g_func 6) at the same place. The first
    // goes at 0x1000 = 4096 with 800 bytes, the second at 4096 + 800 = 4896 with the remaining
    // 200.
    Lines chunk1 = join({{restore, "set g_func=1", "set g_dstAddress=4096", "set g_length=800"}, step(),
                         {"set g_func=6", "set g_dstAddress=4096", "set g_length=800", "set g_checksum=" + std::to_string(sum1)},
                         step()});
    Lines chunk2 = join({{restore, "set g_func=1", "set g_dstAddress=4896", "set g_length=200"}, step(),
                         {"set g_func=6", "set g_dstAddress=4896", "set g_length=200", "set g_checksum=" + std::to_string(sum2)},
                         step()});
    EXPECT_EQ(got, join({chunk1, chunk2}));
    // The line is rewritten with backspaces after each chunk. It shows the end address and the
    // share done: 0x1000 + 800 = 0x1320 is 80% of 1000 bytes, and 0x1000 + 1000 = 0x13e8 is 100%.
    EXPECT_EQ(out, "program" + std::string(16, ' ') + std::string(15, '\b') + "0x00001320, 80%" + std::string(15, '\b') +
                       "0x000013e8, 100%\n");
}

TEST_F(ProgrammerTest, ProgrammingNothingPrintsTheFullLine)
{
    auto p = started();
    // With no data no chunk is sent, yet the progress line still ends at the start address with
    // 100%.
    std::string out = console([&] { EXPECT_TRUE(p->program(nullptr, 0, 0x1000, false, kNoFlashIndex)); });
    EXPECT_EQ(out, "program" + std::string(16, ' ') + std::string(15, '\b') + "0x00001000, 100%\n");
    EXPECT_TRUE(commandsFrom("restore").empty());
}

TEST_F(ProgrammerTest, EmmcAreaIsSelectedBeforeEveryRequest)
{
    auto p = started();
    console([&] { EXPECT_TRUE(p->erase(0x2000, 0x100, EMMC_AREA_BOOT2)); });
    // Selecting an area is a request of its own: g_flashIndex is set, then g_func 7 runs a step.
    // After that comes the erase (g_func 3) at 0x2000 = 8192 for 0x100 = 256 bytes.
    Lines select = join({{"set g_flashIndex=2", "set g_func=7"}, step()});
    EXPECT_EQ(commandsFrom("g_flashIndex"),
              join({select, {"set g_func=3", "set g_dstAddress=8192", "set g_length=256"}, step()}));
    // An area beyond eMMC's four is refused before it reaches the driver.
    const size_t sent = commands().size();
    // The log keeps its length, so nothing at all reached the debugger for area 9.
    const std::string out = console([&] { EXPECT_FALSE(p->erase(0x2000, 0x100, 9)); });
    EXPECT_NE(out.find("eMMC area 9 is not one of 0 to 3."), std::string::npos) << out;
    EXPECT_EQ(commands().size(), sent);
}

TEST(FlashIndex, OnlyEmmcPartitionsSelectAnArea)
{
    const struct {
        uint8_t type, area;
        int index;
    } cases[] = {
        {STORAGE_EMMC, EMMC_AREA_USER, EMMC_AREA_USER},
        {STORAGE_EMMC, EMMC_AREA_BOOT2, EMMC_AREA_BOOT2},
        {STORAGE_EMMC, 9, 9},  // refused when a request would select it
        {0, EMMC_AREA_BOOT2, kNoFlashIndex},
        {STORAGE_EMMC - 1, EMMC_AREA_BOOT1, kNoFlashIndex},
    };
    // flash_index passes the area through only for STORAGE_EMMC, unchecked, so 9 comes back as 9;
    // any other storage type gives kNoFlashIndex.
    for (const auto& c : cases) {
        PartitionInfo part;
        part.storage.type = c.type;
        part.storage.area = c.area;
        EXPECT_EQ(flash_index(part), c.index) << int(c.type) << "/" << int(c.area);
    }
}

TEST_F(ProgrammerTest, DriverErrorsAreNamedAndFail)
{
    struct Case {
        int code;
        std::string line;
    };
    // The script's error key is g_func:nth. The two unnamed codes fit a bracket showing -200 minus
    // the code as unsigned: -209 gives 9, and -1 gives -199, which wraps to 4294967097.
    for (const Case& c : {Case{-202, "Fail to program.\n"}, Case{-208, "Fail to set flash index.\n"},
                          Case{-209, "Fail un-define.[9]\n"}, Case{-1, "Fail un-define.[4294967097]\n"}}) {
        // The first request after init is an erase (g_func 3).
        auto p = started("{\"errors\": {\"3:1\": " + std::to_string(c.code) + "}}");
        std::string out = console([&] { EXPECT_FALSE(p->erase(0, 16, kNoFlashIndex)); });
        EXPECT_EQ(out, "erasing...\n" + c.line) << c.code;
        p->quit();
    }
}

TEST_F(ProgrammerTest, EraseLengthRisesToTheEraseUnit)
{
    struct Case {
        std::string driver;
        uint64_t length;
        std::string sent;
    };
    // An erase unit rounds the length up to a multiple of itself. With none, 0x1001 stays 4097.
    // With 0x1000, 0x1001 rises to 0x2000 = 8192, and 0x2000 stays 8192.
    for (const Case& c : {Case{"", 0x1001, "set g_length=4097"}, Case{eraseUnitDriver(), 0x1001, "set g_length=8192"},
                          Case{eraseUnitDriver(), 0x2000, "set g_length=8192"}}) {
        auto p = started("{}", c.driver);
        console([&] { EXPECT_TRUE(p->erase(0x10000, c.length, kNoFlashIndex)); });
        Lines got = commandsFrom("set g_func=3");
        ASSERT_GE(got.size(), 3u);
        // The third line after g_func=3 is g_length, after g_dstAddress.
        EXPECT_EQ(got[2], c.sent) << c.driver;
        p->quit();
    }
}

TEST_F(ProgrammerTest, EraseRanges)
{
    auto p = started();
    // The range becomes a start and a length: 0x10000 = 65536 and 0x20000 - 0x10000 = 65536.
    std::string out = console([&] { EXPECT_TRUE(p->eraseRange("0x10000", "0x20000", kNoFlashIndex)); });
    EXPECT_EQ(out, "range erasing...[0x10000--0x20000]\nerasing...\n");
    EXPECT_EQ(commandsFrom("set g_func=3"),
              join({{"set g_func=3", "set g_dstAddress=65536", "set g_length=65536"}, step()}));
    // An end equal to or below the start is refused.
    for (auto range : {std::make_pair("0x1000", "0x1000"), std::make_pair("0x2000", "0x1000")}) {
        out = console([&] { EXPECT_FALSE(p->eraseRange(range.first, range.second, kNoFlashIndex)); });
        EXPECT_EQ(out, "range address error.\n");
    }
    out = console([&] { EXPECT_FALSE(p->eraseRange("0x1000", "end", kNoFlashIndex)); });
    EXPECT_EQ(out, "The range end `end` is not a number.\n");
    // An end past 2^32 is refused because addresses are 32-bit.
    out = console([&] { EXPECT_FALSE(p->eraseRange("0xFFFFF000", "0x100001000", kNoFlashIndex)); });
    EXPECT_NE(out.find("beyond 4 GiB"), std::string::npos) << out;
}

TEST_F(ProgrammerTest, ReadAppendsOnlyWhatWasRead)
{
    // Each 1000-byte read takes two requests, 800 then 200 bytes. Failing the fourth read request
    // (g_func 2) fails the second chunk of the second read.
    auto p = started("{\"errors\": {\"2:4\": -203}}");
    const std::string file = write("out.bin", "old");
    console([&] { EXPECT_TRUE(p->read(file, 1000, 0, kNoFlashIndex)); });
    Bytes expect = {'o', 'l', 'd'};
    // The file's old contents stay ahead of the data read.
    expect.insert(expect.end(), 1000, 0xA5);  // what the fake debugger dumps
    EXPECT_EQ(read("out.bin"), expect);
    // The fourth read request fails: the second chunk of this read.
    std::string out = console([&] { EXPECT_FALSE(p->read(file, 1000, 0, kNoFlashIndex)); });
    EXPECT_NE(out.find("Fail to read contents from flash.\n"), std::string::npos) << out;
    // The file is unchanged after the failed read, so its first 800 bytes, read before the
    // failure, were not appended.
    EXPECT_EQ(read("out.bin"), expect);
}

TEST_F(ProgrammerTest, DebuggerFailuresEndTheOperation)
{
    struct Case {
        std::string script;
        std::string message;
    };
    // A rule fires on the nth command containing "when". The first continue belongs to start, so
    // nth 2 hits the erase's step.
    for (const Case& c : {
             Case{R"({"rules": [{"when": "g_dstAddress", "do": "error"}]})",
                  "`set g_dstAddress=0`: scripted failure of set g_dstAddress=0\n"},
             Case{R"({"rules": [{"when": "continue", "nth": 2, "do": "signal"}]})",
                  "`continue`: the driver did not stop at its label (signal-received SIGSEGV)\n"},
             Case{R"({"rules": [{"when": "continue", "nth": 2, "do": "exit"}]})", "`continue`: the debugger ended\n"},
             Case{R"({"rules": [{"when": "print  $pc", "do": "exit"}]})", "`print  $pc`: the debugger ended\n"},
         }) {
        auto p = started(c.script);
        std::string out = console([&] { EXPECT_FALSE(p->erase(0, 16, kNoFlashIndex)); });
        EXPECT_EQ(out, "erasing...\n" + c.message) << c.script;
        p->quit();
    }
}

TEST_F(ProgrammerTest, SilenceTimesOut)
{
    // Nothing answers the g_error query, so the programmer's wait on it must run out.
    auto p = started(R"({"rules": [{"when": "g_error", "do": "silence"}]})");
    const int64_t begin = get_time_ms();
    std::string out = console([&] { EXPECT_FALSE(p->eraseChip()); });
    const int64_t waited = get_time_ms() - begin;
    EXPECT_EQ(out, "chip erasing...\n`print  g_error`: Connection timed out.\n");
    // The limit is 5 to 6 s; a busy machine only adds to the wait, never takes from it.
    EXPECT_GE(waited, 5000);
    // The upper bound is only loose, so a slow machine does not fail the case.
    EXPECT_LE(waited, 30000) << "the wait ends at its limit";
}

TEST_F(ProgrammerTest, StartFailures)
{
    struct Case {
        std::string script;
        std::string message;
    };
    // The first case has the debugger end before the programmer's startup check is answered. The
    // second floods output at startup and then fails the load.
    for (const Case& c : {Case{R"({"startup": "exit"})", "`~\"`: the debugger ended\n"},
                          Case{R"({"startup": "flood", "rules": [{"when": "load", "do": "error"}]})",
                               "`load`: scripted failure of load\n"}}) {
        FlashProgrammer p(fakeDebugger(c.script));
        std::string out = console([&] { EXPECT_FALSE(p.prepare("linux", "", "") && p.start() && p.init()); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

TEST_F(ProgrammerTest, MissingDebuggerOrDriver)
{
    // A debugger that cannot be run is named, with where it was looked for.
    const std::string empty = path("empty");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    const std::string search_path = std::string("the directories of PATH (") + getenv("PATH") + ")";
    const std::string not_found = " (subprocess: execvp() failed: No such file or directory); ";
    // Three lookups: with no toolchain path the debugger is sought on PATH; a path that is not a
    // directory is named before falling back to PATH; an existing empty directory is the only
    // place looked.
    for (const auto& c : {std::make_pair(std::string(), "zevo-abiv2-elf-gdb" + not_found + "it was looked for in " + search_path),
                          std::make_pair(path("no-such-dir"), "zevo-abiv2-elf-gdb" + not_found + "the toolchain path " +
                                                                  path("no-such-dir") + " (-p) is not a directory, so "
                                                                  "it was looked for in " + search_path),
                          std::make_pair(empty, empty + "/zevo-abiv2-elf-gdb" + not_found +
                                                    "it was looked for in the toolchain directory " + empty + " (-p)")}) {
        FlashProgrammer none(c.first);
        std::string out = console([&] { EXPECT_FALSE(none.prepare("linux", "", "") && none.start()); });
        // With -p the debugger's path is printed first: the name the refusal begins with.
        const std::string shown = c.first.empty() ? "" : c.second.substr(0, c.second.find(not_found)) + "\n";
        EXPECT_EQ(out, shown + "Cannot start the debugger " + c.second + ".\n") << c.first;
    }

    const std::string toolchain = fakeDebugger();
    // Chip names are case sensitive, and an unknown chip with no -f is refused.
    std::string out = console([&] { EXPECT_FALSE(FlashProgrammer(toolchain).prepare("Linux", "", "")); });
    EXPECT_EQ(out, "There is no built-in flash driver for chip `Linux`; name a driver file with -f.\n");
    out = console([&] { EXPECT_FALSE(FlashProgrammer(toolchain).prepare("", path("missing.elf"), "")); });
    EXPECT_EQ(out, "Could not find " + path("missing.elf") + " file!\n");
    const std::string text = write("text.elf", "not an elf");
    out = console([&] { EXPECT_FALSE(FlashProgrammer(path("toolchain")).prepare("", text, "")); });
    EXPECT_EQ(out, "File " + text + " is not found or it is not an ELF file.\nElf file parser failed.\n");
    // No refusal in prepare reached the fake debugger.
    EXPECT_TRUE(commands().empty());
}

TEST_F(ProgrammerTest, RiscvDriverNeedsAnInitFile)
{
    const std::string riscv = path("riscv.elf");
    ASSERT_EQ(system(("cp '" + eraseUnitDriver() + "' '" + riscv + "'").c_str()), 0);
    Bytes bytes = read("riscv.elf");
    // Bytes 18 and 19 hold e_machine, little-endian; 243 is the ELF machine number for RISC-V.
    bytes[18] = 243;  // e_machine
    bytes[19] = 0;
    write("riscv.elf", bytes);
    FlashProgrammer p(path("toolchain"));
    std::string out = console([&] { EXPECT_FALSE(p.prepare("", riscv, "")); });
    // A RISC-V driver without an init file is refused in prepare.
    EXPECT_EQ(out, "I am RISC-V\nPlease specify gdb config file.\ne.g. add option [-x gdbinit]\n");

    // The built-in driver of the RISC-V board, with the RISC-V debugger of the toolchain.
    mkdir(path("toolchain").c_str(), 0755);
    FlashProgrammer board(path("toolchain"));
    out = console([&] { EXPECT_FALSE(board.prepare("qemu-riscv32-virt", "", "")); });
    EXPECT_EQ(out, "I am RISC-V\nPlease specify gdb config file.\ne.g. add option [-x gdbinit]\n");
    // The driver's details stay readable even when prepare refuses.
    EXPECT_EQ(board.driver().eraseUnit, 0x40000u);
    EXPECT_TRUE(commands().empty());

    // Given the init file, it goes for the toolchain's RISC-V debugger.
    write("board.gdb", Bytes{'\n'});
    FlashProgrammer with_init(path("toolchain"));
    // With an init file a RISC-V driver uses riscv64-unknown-elf-gdb from the toolchain directory.
    // There is none there, so start fails and names that path.
    out = console([&] { EXPECT_FALSE(with_init.prepare("qemu-riscv32-virt", "", path("board.gdb")) && with_init.start()); });
    EXPECT_NE(out.find("Cannot start the debugger " + path("toolchain") + "/riscv64-unknown-elf-gdb"), std::string::npos)
        << out;
}

}  // namespace
