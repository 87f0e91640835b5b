/*
 * Implements the package test helpers. These are byte conversions, a repeatable pseudo-random
 * filler and a shell runner that captures stdout and stderr together. It also implements
 * PackageTest, which gives each case a fresh directory under /tmp from mkdtemp, resets the
 * security state, and removes the directory in TearDown. write, read, run and listing all work
 * inside that directory. plain strips colour codes, bracketed time stamps and carriage returns
 * from captured output so tests can compare it as text.
 */
#include "package_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "security/security_state.h"

namespace fs = std::filesystem;

Bytes to_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes filler(size_t len, unsigned seed)
{
    Bytes out(len);
    // Each byte is the low byte of a 32-bit xorshift state derived from seed, so the same seed and
    // length always give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

int shell(const std::string& command, std::string* out)
{
    // stderr is redirected into the pipe so the captured text holds both streams in the order
    // written.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    // -1 covers both popen failure and a command that did not exit normally, for example one
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Climbs four levels from the compile-time path of this source file to reach the repository root.
std::string example_package_dir()
{
    // This file is tests/unit/image/package_fixture.cpp in the repository.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string() + "/examples/package";
}

void PackageTest::SetUp()
{
    char templ[] = "/tmp/fwtool_pkg_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    reset_security_state();
}

void PackageTest::TearDown()
{
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string PackageTest::write(const std::string& name, const Bytes& data) const
{
    std::string file = path(name);
    // Parent directories are made first so names such as "sub/config.yaml" can be written.
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    return file;
}

Bytes PackageTest::read(const std::string& name) const
{
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PackageTest::run(const std::string& command) const
{
    std::string out;
    // Every command runs with the case directory as its working directory; a nonzero exit fails
    // the test and prints the command and its output.
    int status = shell("cd '" + dir_ + "' && " + command, &out);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

std::vector<std::string> PackageTest::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string PackageTest::plain(const std::string& raw)
{
    static const std::regex colour("\x1b\\[[0-9;]*m");
    // Matches a "[YYYY-MM-DD HH:MM:SS] " prefix including its trailing space.
    static const std::regex stamp("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");
    std::string text = std::regex_replace(std::regex_replace(raw, colour, ""), stamp, "");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
