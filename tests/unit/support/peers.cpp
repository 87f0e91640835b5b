/*
 * Runs shell commands through popen and collects their output, and strips console decoration from
 * the tool's printed text.
 */
#include "unit/support/peers.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <regex>

int run_command(const std::string& command, std::string* out, Stderr err)
{
    // The braces group the whole command, so the stderr redirection covers every part of a
    // pipeline or list.
    std::string full = "{ " + command + "; } " + (err == Stderr::merge ? "2>&1" : "2>/dev/null");
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[4096];
    // Reads everything to end-of-file before pclose, which then waits for the shell and returns
    // its wait status.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    // A run ended by a signal reports -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command)
{
    std::string out;
    run_command(command, &out);
    return out;
}

bool succeeds(const std::string& command)
{
    return run_command(command) == 0;
}

std::string plain_text(const std::string& raw)
{
    // Matches ANSI colour sequences such as ESC[1;31m.
    static const std::regex colour("\x1b\\[[0-9;]*m");
    static const std::regex stamp("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ");
    std::string text = std::regex_replace(std::regex_replace(raw, colour, ""), stamp, "");
    // Carriage returns are removed so that progress lines compare like plain lines.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
