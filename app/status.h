// The error rule. A helper below a command does not print why it failed: it returns a
// Status, a result code (0 for success, else kResultFailed or a code its module names
// as a constant) and, on failure, the one line that says what went wrong, worded as
// the user reads it. The edge prints that line once: the command handler, or an
// operation whose messages belong to its documented behaviour (such an operation
// keeps its result type, bool or int, and prints exactly those texts; ok_else_print
// in app/console.h).
// A caller that passes a failure on returns it as it is or with a prefix, never
// prints it too. Progress lines and level-gated traces are not failures: they are
// printed where the work happens, so that they keep their order. The signing and
// key functions of security/ still print their own reasons; a failure of theirs is
// passed on with an empty reason, which the edge does not print again.
#pragma once

#include <string>
#include <utility>

struct Status {
    int code = 0;
    std::string reason;

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }

    static Status success() { return Status(); }
    static Status failure(int code, std::string reason) { return Status{code, std::move(reason)}; }
};

// A failure whose reason is formatted as printf formats, so a reason keeps the exact text
// of the message it stands for.
Status refusal(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The plain results of the procedural format modules (0 done, -1 failed); a module
// that reports more than these names its further codes in its own header.
constexpr int kResultOk = 0;
constexpr int kResultFailed = -1;
