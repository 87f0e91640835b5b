// Files of the unit tests: whole-file reads and writes, a scratch directory that is
// removed with everything in it, and the fixture that gives each case one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/support/bytes.h"

Bytes read_file(const std::string& path);
bool write_file(const std::string& path, const Bytes& data);
bool write_text(const std::string& path, const std::string& text);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names in the directory, sorted (a temporary file left behind shows up here).
    std::vector<std::string> listing() const;

private:
    std::string path_;
};

// A case with a scratch directory of its own, starting at the default log level.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;

    const TempDir& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // Writes below the scratch directory, making the folders on the way; the path.
    std::string write(const std::string& name, const Bytes& data) const;
    std::string write(const std::string& name, const std::string& text) const { return write(name, bytes_of(text)); }
    Bytes read(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const;
    std::vector<std::string> listing() const { return dir_.listing(); }

    // Runs `command` in the scratch directory and fails the case when it exits
    // non-zero; its output, standard error included.
    std::string run(const std::string& command) const;
    // "openssl <args>" in the scratch directory: the exit status, standard output in `out`.
    int openssl(const std::string& args, std::string* out = nullptr) const;
    // The openssl program's digest of `data` ("sha256" or "SHA256" alike).
    Bytes openssl_digest(const std::string& digest, const Bytes& data) const;

private:
    TempDir dir_;
};
