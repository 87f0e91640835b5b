// One child program with its standard input, output and error on pipes held by the
// parent. The flash programmer runs the target toolchain's debugger through it.
//
// The parent never blocks on the child for longer than the deadline it names: output
// is read with a deadline, the child's error output is drained alongside (a debugger
// that writes much to it cannot stall), a write to a child that has gone is an error
// instead of a SIGPIPE, and the child is always reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class Subprocess {
public:
    // What readByte returns instead of a byte.
    static constexpr int kTimedOut = -1;
    static constexpr int kEnded = -2;  // end of the child's output

    Subprocess() = default;
    ~Subprocess();  // closes the pipes; a child still running is killed and reaped
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Starts `program` with `args` after it (found through PATH when it holds no
    // slash). False when the pipes or the process cannot be made; a program that
    // cannot be executed shows as the end of its output, with the reason on its
    // error output ("subprocess: execvp() failed: ..."), and in execError.
    bool run(const std::string& program, const std::vector<std::string>& args);
    bool running() const { return pid_ > 0; }
    // The error number with which the program could not be executed, known when run
    // returns; 0 when it runs.
    int execError() const { return execError_; }
    pid_t pid() const { return pid_; }

    // Writes all of `text` to the child's input; false when the child's input is gone.
    bool write(const std::string& text);
    // The next byte of the child's output, or kTimedOut once get_time_ms() reaches
    // `deadline_ms`, or kEnded.
    int readByte(int64_t deadline_ms);
    // The last line the child has written to its error output so far.
    std::string lastErrorLine();

    // Waits up to `grace_ms` for the child to end by itself, then kills it; reaps it.
    void finish(int grace_ms);

private:
    void closeAll();
    bool drainErrors();
    void discardOutput();
    bool fill(int64_t deadline_ms);

    pid_t pid_ = -1;
    int execError_ = 0;
    int in_ = -1;   // the child's standard input, our write end
    int out_ = -1;  // the child's standard output, our read end
    int err_ = -1;  // the child's standard error, our read end
    std::vector<uint8_t> pending_;  // output read from the pipe and not yet taken
    size_t taken_ = 0;
    std::string errorTail_;  // the last bytes of the error output
};
