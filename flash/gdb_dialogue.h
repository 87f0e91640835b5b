// The debugger's side of a debugger run: command lines in, machine-interface
// records out, strictly in turn. Every wait has the same time limit, and every way
// a command can go wrong (no answer in time, the debugger gone, an error record, a
// stop that is not the driver's stop label) comes back as a failed Status whose
// reason names the command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"
#include "flash/subprocess.h"

constexpr int kDebuggerTimedOut = -1;   // no end of the reply within the time limit
constexpr int kDebuggerEnded = -2;      // the debugger's output ended
constexpr int kDebuggerError = -3;      // an "^error" record, or a stop other than a breakpoint
constexpr int kDebuggerBadReply = -4;   // a reply without the value asked for
constexpr int kDebuggerUnsafeText = -5; // a command line with control characters, never sent
constexpr int kDebuggerNotStarted = -6; // the process could not be made or the program not executed

// What a timed-out wait reports, as the debugger run always has.
constexpr char kConnectionTimedOut[] = "Connection timed out.";

class GdbDialogue {
public:
    // A wait ends when the wall clock's whole second passes its first second + 5:
    // between 5 and 6 seconds.
    static constexpr int kTimeLimitSeconds = 5;

    // Starts the debugger; a failure's reason is the system's (for a program that
    // cannot be executed, the child's own "subprocess: execvp() failed: ..." line).
    Status start(const std::string& program, const std::vector<std::string>& args);
    bool running() const { return child_.running(); }
    // False once a reply did not come in time or the debugger ended: the replies no
    // longer match the commands, or there is no one to send them to.
    bool answering() const { return answering_; }

    // The line and a line feed; refused when it holds control characters.
    Status sendLine(const std::string& line);
    // Reads records until a line that holds one of `ends`; the reply runs from the
    // first line holding `start` to there. An "^error" record ends the wait as a
    // failure.
    Status waitFor(const std::string& start, const std::vector<std::string>& ends, std::string* reply = nullptr);
    // One command and its "^done".
    Status execute(const std::string& command, std::string* reply = nullptr);
    // "continue", then the next stop, which must be a breakpoint.
    Status resume();
    // "set NAME=VALUE" ("set *ADDR=VALUE" for an address), VALUE in unsigned decimal.
    Status setVariable(const std::string& name, uint32_t value);
    // "print  NAME" and the value it shows.
    Status printValue(const std::string& name, int64_t* value);
    // "quit", then the debugger is waited for (and ended when it does not go).
    void quit();

private:
    Status waitFor(const std::string& start, const std::vector<std::string>& ends, std::string* reply,
                   const std::string& what);
    Status failed(int code, const std::string& what, const std::string& reason) const;

    Subprocess child_;
    bool answering_ = true;
};
