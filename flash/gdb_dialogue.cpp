/*
 * Runs the debugger as a child process and talks to it one line at a time. sendLine writes a
 * command, waitFor reads bytes into lines until one holds an end text, and execute, resume,
 * setVariable and printValue are built on those two. A timeout or an end of output clears
 * answering_, and nothing sets it again, because later replies could no longer be matched to their
 * commands. Every failure's reason starts with the command it belongs to.
 */
#include "flash/gdb_dialogue.h"

#include <cerrno>
#include <cstring>

#include "app/common.h"
#include "app/console.h"
#include "app/terminal_text.h"
#include "flash/mi_reply.h"

namespace {

// How long, in milliseconds, quit lets the debugger exit before finish ends it.
constexpr int kQuitGraceMs = 3000;

bool holds_any(const std::string& line, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

Status GdbDialogue::start(const std::string& program, const std::vector<std::string>& args)
{
    // The reason is whatever errno run left behind.
    if (!child_.run(program, args)) {
        answering_ = false;
        return Status::failure(kDebuggerNotStarted, strerror(errno));
    }
    // A process that was created can still fail to run its program; the child's last error line is
    // preferred over the bare errno text.
    const int error = child_.execError();
    if (error == 0) return Status::success();
    answering_ = false;
    const std::string line = child_.lastErrorLine();
    return Status::failure(kDebuggerNotStarted, line.empty() ? strerror(error) : line);
}

Status GdbDialogue::failed(int code, const std::string& what, const std::string& reason) const
{
    return Status::failure(code, "`" + what + "`: " + reason);
}

Status GdbDialogue::sendLine(const std::string& line)
{
    if (has_ascii_control_characters(line))
        return failed(kDebuggerUnsafeText, line, "refused: it holds control characters");
    TRACE_D("gdb <- %s", line.c_str());
    if (!child_.write(line + "\n")) {
        answering_ = false;
        return failed(kDebuggerEnded, line, "the debugger is gone");
    }
    return Status::success();
}

Status GdbDialogue::waitFor(const std::string& start, const std::vector<std::string>& ends, std::string* reply)
{
    return waitFor(start, ends, reply, start);
}

Status GdbDialogue::waitFor(const std::string& start, const std::vector<std::string>& ends, std::string* reply,
                            const std::string& what)
{
    // The deadline is rounded to whole seconds: a wait begun at 12300 ms ends at (12 + 5 + 1) *
    // 1000 = 18000 ms, 5.7 s later.
    const int64_t deadline = (get_time_ms() / 1000 + kTimeLimitSeconds + 1) * 1000;
    std::string line, collected;
    bool started = false;
    for (;;) {
        int c = child_.readByte(deadline);
        if (c < 0) answering_ = false;
        if (c == Subprocess::kTimedOut) return failed(kDebuggerTimedOut, what, kConnectionTimedOut);
        if (c == Subprocess::kEnded) {
            std::string why = child_.lastErrorLine();
            return failed(kDebuggerEnded, what, "the debugger ended" + (why.empty() ? "" : ": " + why));
        }
        // CR and LF both end a line, and the empty lines a CRLF pair leaves are skipped.
        if (c != '\r' && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.empty()) continue;
        TRACE_D("gdb -> %s", line.c_str());
        // Lines before the start text are not collected, but they are still checked for error
        // records and end texts.
        if (!started && line.find(start) != std::string::npos) started = true;
        if (started) collected += line + "\n";
        if (mi_is_result(line, "error")) return failed(kDebuggerError, what, mi_error_message(line));
        if (holds_any(line, ends)) {
            if (reply) *reply = collected;
            return Status::success();
        }
        line.clear();
    }
}

Status GdbDialogue::execute(const std::string& command, std::string* reply)
{
    Status sent = sendLine(command);
    if (!sent) return sent;
    // The command text is also the start text, so the reply is collected from the first line that
    // holds it.
    return waitFor(command, {"^done"}, reply, command);
}

Status GdbDialogue::resume()
{
    Status sent = sendLine("continue");
    if (!sent) return sent;
    std::string stop;
    Status stopped = waitFor("*stopped", {"*stopped"}, &stop, "continue");
    if (!stopped) return stopped;
    const std::string reason = mi_field(stop, "reason");
    // Any other stop, such as a received signal, is a failure, and its reason carries the signal
    // name when the record gives one.
    if (reason != "breakpoint-hit") {
        std::string what = reason.empty() ? "no reason given" : reason;
        const std::string signal = mi_field(stop, "signal-name");
        if (!signal.empty()) what += " " + signal;
        return failed(kDebuggerError, "continue", "the driver did not stop at its label (" + what + ")");
    }
    return Status::success();
}

Status GdbDialogue::setVariable(const std::string& name, uint32_t value)
{
    // A name longer than "0x" that begins with it is taken as an address and written through "*";
    // any other name is set as a variable.
    const bool address = name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
    return execute("set " + std::string(address ? "*" : "") + name + "=" + std::to_string(value));
}

Status GdbDialogue::printValue(const std::string& name, int64_t* value)
{
    // The two spaces are part of the command text, which is also the start text of its reply.
    const std::string command = "print  " + name;
    std::string reply;
    Status done = execute(command, &reply);
    if (!done) return done;
    if (!mi_print_value(reply, value)) return failed(kDebuggerBadReply, command, "the reply shows no value");
    return Status::success();
}

void GdbDialogue::quit()
{
    // Nothing is sent when no child runs; a failed "quit" is ignored, since finish follows either
    // way.
    if (!child_.running()) return;
    sendLine("quit");
    child_.finish(kQuitGraceMs);
}
