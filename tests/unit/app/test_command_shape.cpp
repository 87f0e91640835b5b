#include <gtest/gtest.h>

#include <new>
#include <string>

#include "app/command_shape.h"
#include "unit/support/peers.h"

namespace {

TEST(CommandShape, AParseErrorNeverEndsWithStatusZero)
{
    const opt::ParseResult clean;
    opt::ParseResult error;
    error.errors.push_back({opt::ErrorKind::Unknown, 1, "extra", ""});
    struct Row {
        const opt::ParseResult& parsed;
        int status;
        int expect;
    };
    const Row rows[] = {
        {clean, 0, 0},   {clean, -1, -1},    {clean, -2, -2},  {error, 0, 255},
        {error, -1, -1}, {error, -7, -7},    {error, 256, 255},  // low eight bits 0
        {error, 1, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(finish_command(row.parsed, row.status), row.expect) << row.status << " " << row.parsed.ok();
}

struct NoArgs {};

opt::NodePtr no_grammar(NoArgs&)
{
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
