#include "unit/flash/flash_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

void FlashTest::SetUp()
{
    char pattern[] = "/tmp/fwtool_flash_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void FlashTest::TearDown()
{
    unsetenv("FAKE_GDB_SCRIPT");
    unsetenv("FAKE_GDB_LOG");
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
}

std::string FlashTest::write(const std::string& name, const Bytes& data) const
{
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path(name);
}

std::string FlashTest::write(const std::string& name, const std::string& text) const
{
    return write(name, Bytes(text.begin(), text.end()));
}

Bytes FlashTest::read(const std::string& name) const
{
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string FlashTest::fakeDebugger(const std::string& script_json)
{
    const std::string source = __FILE__;
    const std::string fake = source.substr(0, source.rfind('/')) + "/fake_gdb.py";
    const std::string toolchain = path("toolchain");
    mkdir(toolchain.c_str(), 0755);
    const std::string wrapper = toolchain + "/zevo-abiv2-elf-gdb";
    write("toolchain/zevo-abiv2-elf-gdb", "#!/bin/sh\nexec python3 '" + fake + "' \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    setenv("FAKE_GDB_SCRIPT", write("script.json", script_json).c_str(), 1);
    setenv("FAKE_GDB_LOG", write("commands.log", "").c_str(), 1);
    return toolchain;
}

std::vector<std::string> FlashTest::commands() const
{
    std::ifstream f(path("commands.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

std::string FlashTest::eraseUnitDriver()
{
    const char* dir = getenv("FWTOOL_FLASH_DRIVER_DIR");
    return std::string(dir ? dir : ".") + "/linux_flash_driver_erase_unit.elf";
}

std::string FlashTest::plain(const std::string& text)
{
    static const std::regex colour("\x1b\\[[0-9;]*m");
    static const std::regex stamp("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");
    std::string out = std::regex_replace(std::regex_replace(text, colour, ""), stamp, "");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}
