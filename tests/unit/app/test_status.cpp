// The error rule's pieces: a refusal keeps the exact text it is formatted to, and the
// edge prints a failure once, in the frame of its module, or not at all when it was
// reported below already.
#include <gtest/gtest.h>

#include <string>

#include "app/console.h"
#include "app/status.h"

namespace {

// Runs one edge function with stdout captured and passes its result back through ok. The flush
// moves anything still in stdio's buffer into the capture before it is read, so no printed line is
// lost.
std::string printed(bool (*edge)(const Status&), const Status& status, bool* ok)
{
    ::testing::internal::CaptureStdout();
    *ok = edge(status);
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Status, RefusalFormatsItsReasonAsPrintfDoes)
{
    // A 3000-character argument shows that the formatted reason comes back whole, not cut short.
    const std::string long_path(3000, 'p');
    struct Case {
        Status status;
        int code;
        std::string reason;
    } cases[] = {
        {refusal(kResultFailed, "No output file is named."), kResultFailed, "No output file is named."},
        {refusal(-21, "Align size %d is wrong, it must be from 1 to %u.", -1, 16777216u), -21,
         "Align size -1 is wrong, it must be from 1 to 16777216."},
        {refusal(7, "%s open failed.", long_path.c_str()), 7, long_path + " open failed."},
        {refusal(kResultFailed, "%s", ""), kResultFailed, ""},
    };
    for (const Case& c : cases) {
        // The last case's reason is empty, yet the status is still a failure.
        EXPECT_FALSE(c.status.ok()) << c.reason;
        EXPECT_EQ(c.status.code, c.code) << c.reason;
        EXPECT_EQ(c.status.reason, c.reason);
    }
}

TEST(Status, TheEdgePrintsAFailureOnceInItsFrame)
{
    struct Case {
        bool (*edge)(const Status&);
        Status status;
        bool ok;
        std::string before, after;  // around the reason; both empty: nothing printed
    } cases[] = {
        {ok_else_print, Status::success(), true, "", ""},
        {ok_else_print, refusal(kResultFailed, "Sign <p.bin> failed."), false, "\033[40;31mSign <p.bin> failed.",
         "\033[0m\r\n"},
        {ok_else_print, Status::failure(kResultFailed, ""), false, "", ""},
        {ok_else_print_line, Status::success(), true, "", ""},
        {ok_else_print_line, refusal(22, "ls %s failed", "/x"), false, "ls /x failed", "\n"},
        {ok_else_print_line, Status::failure(22, ""), false, "", ""},
    };
    for (const Case& c : cases) {
        // ok starts out as the opposite of the expected value, so the check proves the edge's
        // result was stored.
        bool ok = !c.ok;
        const std::string out = printed(c.edge, c.status, &ok);
        EXPECT_EQ(ok, c.ok) << c.status.reason;
        // Both success and a failure with an empty reason, one already reported below, must print
        // nothing.
        if (c.before.empty()) {
            EXPECT_EQ(out, "") << c.status.reason;
            continue;
        }
        // Text may come before the reason, so only what follows it is pinned: the colour reset and
        // CR LF, or a plain newline.
        const size_t at = out.find(c.before);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at + c.before.size()), c.after) << out;
        // Searching again from just past the first match catches a second copy.
        EXPECT_EQ(out.find(c.before, at + 1), std::string::npos) << "printed twice: " << out;
    }
}

}  // namespace
