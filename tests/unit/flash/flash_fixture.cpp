/*
 * Installs a scripted fake debugger in each case's scratch directory and reads back what it was
 * sent. fakeDebugger links FAKE_GDB under the toolchain's debugger name, points FAKE_GDB_SCRIPT
 * and FAKE_GDB_LOG at the script and an empty log, and returns the directory. commands reads that
 * log, and TearDown clears both variables so later cases start without them.
 */
#include "unit/flash/flash_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

void FlashTest::TearDown()
{
    unsetenv("FAKE_GDB_SCRIPT");
    unsetenv("FAKE_GDB_LOG");
}

std::string FlashTest::fakeDebugger(const std::string& script_json)
{
    mkdir(path("toolchain").c_str(), 0755);
    symlink(FAKE_GDB, path("toolchain/zevo-abiv2-elf-gdb").c_str());
    setenv("FAKE_GDB_SCRIPT", write("script.json", script_json).c_str(), 1);
    setenv("FAKE_GDB_LOG", write("commands.log", "").c_str(), 1);
    return path("toolchain");
}

std::vector<std::string> FlashTest::commands() const
{
    std::ifstream f(path("commands.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

// The build puts the test program in tests/ and the drivers in flash/driver/.
std::string FlashTest::eraseUnitDriver()
{
    char exe[4096];
    // readlink does not end the name with a NUL, so only n bytes are kept; on failure self is
    // empty and the result begins at "/../flash".
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string self(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/../flash/driver/linux_flash_driver_erase_unit.elf";
}
