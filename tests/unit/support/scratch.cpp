/*
 * Provides the file and process helpers the unit tests share. read_file and write_file move whole
 * files as bytes through binary streams. TempDir makes a unique directory under /tmp with mkdtemp
 * and removes it with everything in it when destroyed. ScratchTest owns one TempDir per case,
 * resolves every name against it, and runs shell commands only after a cd into it. openssl_digest
 * hands data to the openssl program through two fixed files in that directory and reads the result
 * back.
 */
#include "unit/support/scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/console.h"
#include "unit/support/peers.h"

namespace fs = std::filesystem;

Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that can't be opened gives empty Bytes, the same as an empty file.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // False when the open or the write failed.
    return static_cast<bool>(f);
}

bool write_text(const std::string& path, const std::string& text)
{
    return write_file(path, bytes_of(text));
}

TempDir::TempDir()
{
    // mkdtemp rewrites the six X's in place, so the template must be a writable array.
    char templ[] = "/tmp/fwtool_test_XXXXXX";
    if (mkdtemp(templ) != nullptr)
        path_ = templ;
    else
        ADD_FAILURE() << "no scratch directory";
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

void ScratchTest::SetUp()
{
    g_log_level = 0;
}

std::string ScratchTest::write(const std::string& name, const Bytes& data) const
{
    std::string file = path(name);
    // A name such as "out/x" or "dir.zip/inner" gets its folders first.
    fs::create_directories(fs::path(file).parent_path());
    EXPECT_TRUE(write_file(file, data)) << file;
    return file;
}

bool ScratchTest::exists(const std::string& name) const
{
    return fs::exists(path(name));
}

std::string ScratchTest::run(const std::string& command) const
{
    std::string out;
    int status = run_command("cd '" + dir_.path() + "' && " + command, &out, Stderr::merge);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

int ScratchTest::openssl(const std::string& args, std::string* out) const
{
    return run_command("cd '" + dir_.path() + "' && openssl " + args, out);
}

Bytes ScratchTest::openssl_digest(const std::string& digest, const Bytes& data) const
{
    std::string name = digest;
    // "SHA256" becomes "sha256", the form of the "-sha256" flag.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    // Both file names are fixed, so each call overwrites the previous call's files.
    write_file(path("digest_in.bin"), data);
    std::string args = "dgst -" + name + " -binary -out digest_out.bin digest_in.bin";
    EXPECT_EQ(openssl(args), 0) << args;
    return read("digest_out.bin");
}
