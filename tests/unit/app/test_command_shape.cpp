/*
 * Tests run_command, which parses argv through a grammar function that binds options to an
 * argument struct and then calls the work function with that struct. On a parse error it prints a
 * message and a SYNOPSIS to stdout, skips the work and returns 255. The second test shows that a
 * std::bad_alloc thrown by the work becomes a fixed message with status 255.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "app/command_shape.h"
#include "unit/support/peers.h"

namespace {

struct FlagArgs {
    bool flag = false;
};

opt::NodePtr flag_grammar(FlagArgs& a)
{
    // Required, so the bare command name fails to parse with "missing -f".
    return opt::option({"-f"}).set(a.flag).required();
}

// Set by the work function and cleared before each case, so the test can see whether the work
// began.
bool ran = false;

int records_the_run(FlagArgs&)
{
    ran = true;
    return 0;
}

// A run that reports failure has not acted: the work never starts after a parse
// error, whatever was understood, and the status is 255.
TEST(CommandShape, AParseErrorStopsBeforeTheWork)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string first_line;
    } cases[] = {
        {{"cmd", "-f"}, 0, ""},
        {{"cmd", "-f", "-g"}, 255, "cmd: unknown option \"-g\""},
        {{"cmd", "-ff"}, 255, "cmd: unknown option \"-ff\", did you mean the missing -f?"},
        {{"cmd"}, 255, "cmd: missing -f"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.args;
        std::vector<char*> argv;
        // The pointers point into the mutable copy in words, and the trailing null ends argv as
        // main's does.
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        ran = false;
        testing::internal::CaptureStdout();
        const int status = run_command(static_cast<int>(words.size()), argv.data(), flag_grammar, records_the_run);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << out;
        EXPECT_EQ(ran, c.status == 0) << out;
        // Only the first line is compared, because on failure the synopsis follows it.
        EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line);
        if (c.status != 0) {
            EXPECT_NE(out.find("\nSYNOPSIS\n        cmd -f\n"), std::string::npos) << out;
        }
    }
}

struct NoArgs {};

opt::NodePtr no_grammar(NoArgs&)
{
    // An empty group accepts the bare command name, so parsing succeeds and the throwing work
    // runs.
    return opt::group({});
}

int runs_out_of_memory(NoArgs&)
{
    throw std::bad_alloc();
}

// An allocation that fails anywhere in a command's work ends it with a message.
TEST(CommandShape, RunningOutOfMemoryEndsWithAMessageAndStatus255)
{
    char name[] = "cmd";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    int status = run_command(1, argv, no_grammar, runs_out_of_memory);
    std::string out = plain_text(testing::internal::GetCapturedStdout());
    EXPECT_EQ(status, 255);
    EXPECT_EQ(out, "Out of memory: the input is too large for this machine.\n");
}

}  // namespace
