// What a lower layer reports instead of printing: a result code (0 for success,
// else one of the caller-visible codes its module names as constants) and, on
// failure, one plain line that says what went wrong. Command handlers decide
// whether and how to print it, so nothing is printed twice.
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

// The plain results of the procedural format modules (0 done, -1 failed); a module
// that reports more than these names its further codes in its own header.
constexpr int kResultOk = 0;
constexpr int kResultFailed = -1;
