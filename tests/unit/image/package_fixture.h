// Test frame of the image package tests: a scratch directory per test, files in it,
// runs of the ZIP peers (zip, unzip, zipinfo, python3) and captured console output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes to_bytes(const std::string& text);
// Deterministic bytes of `len`, different for each seed.
Bytes filler(size_t len, unsigned seed);
// Shell command with its exit status; stdout and stderr together in `out`.
int shell(const std::string& command, std::string* out = nullptr);
// The repository's examples/package directory.
std::string example_package_dir();

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const Bytes& data) const;
    std::string write(const std::string& name, const std::string& text) const { return write(name, to_bytes(text)); }
    Bytes read(const std::string& name) const;
    // Runs `command` in the scratch directory; fails the test when it exits non-zero.
    std::string run(const std::string& command) const;
    // Names in the scratch directory (a temporary file left behind shows up here).
    std::vector<std::string> listing() const;

    // Console output of `action` with colours and time stamps removed.
    template <typename F>
    std::string console(F action)
    {
        ::testing::internal::CaptureStdout();
        action();
        return plain(::testing::internal::GetCapturedStdout());
    }

private:
    static std::string plain(const std::string& raw);
    std::string dir_;
};
