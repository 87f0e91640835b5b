// Test frame of the flash tests: a scratch directory per test, the scripted fake
// debugger installed there under the toolchain's debugger name, and captured console
// output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const Bytes& data) const;
    std::string write(const std::string& name, const std::string& text) const;
    Bytes read(const std::string& name) const;

    // The fake debugger's behaviour (a JSON object, see fake_gdb.py) and the
    // directory to give the programmer as its toolchain path.
    std::string fakeDebugger(const std::string& script_json = "{}");
    // The command lines the fake debugger received.
    std::vector<std::string> commands() const;
    // Where the build put the host driver with an erase unit.
    static std::string eraseUnitDriver();

    // Console output of `action` with colours and time stamps removed.
    template <typename F>
    std::string console(F action)
    {
        ::testing::internal::CaptureStdout();
        action();
        fflush(stdout);
        return plain(::testing::internal::GetCapturedStdout());
    }
    static std::string plain(const std::string& text);

    std::string dir_;
};
