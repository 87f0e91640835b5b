#include <gtest/gtest.h>

#include "app/command_shape.h"

namespace {

TEST(CommandShape, AParseErrorNeverEndsWithStatusZero)
{
    const opt::ParseResult clean;
    opt::ParseResult error;
    error.errors.push_back({opt::ErrorKind::Unknown, 1, "extra"});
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

}  // namespace
