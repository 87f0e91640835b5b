// Running the peer programs the unit tests check against (openssl, zip, objcopy, xz,
// ...) and reading the tool's console output without its colours and time stamps.
#pragma once

#include <gtest/gtest.h>

#include <string>

enum class Stderr { drop, merge };

// Runs a shell command: its exit status (-1 when it did not exit normally), its
// standard output in `out`, standard error dropped or merged into it.
int run_command(const std::string& command, std::string* out = nullptr, Stderr err = Stderr::drop);
// Standard output of a command, whatever its status.
std::string capture(const std::string& command);
// True when a command exits with 0.
bool succeeds(const std::string& command);

// Console text without colour codes, "[YYYY-MM-DD HH:MM:SS] " stamps and carriage returns.
std::string plain_text(const std::string& raw);

// What `action` prints on standard output, as plain text.
template <typename F>
std::string console(F action)
{
    ::testing::internal::CaptureStdout();
    action();
    return plain_text(::testing::internal::GetCapturedStdout());
}

// What a refusal printed: nothing when `message` is empty, else a text that holds it.
inline void expect_printed(const std::string& printed, const char* message)
{
    if (*message == '\0')
        EXPECT_EQ(printed, "");
    else
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
}
