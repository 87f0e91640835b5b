// The debugger's init file for the flash and flashbin commands: without -x, the
// debugger reads ".gdbinit" in the working directory, and when that is missing the
// user is asked once where the debug server listens.
#pragma once

#include <cstdio>
#include <string>

constexpr char kGdbInitFile[] = ".gdbinit";

// What the answer to the prompt becomes in .gdbinit: a jtag:// URL for "target jtag",
// a line of its own when it starts with "target", else a host:port for
// "target remote".
std::string gdbinit_line(const std::string& answer);

// Asks and writes .gdbinit when `init_file` is empty and .gdbinit is missing.
// False, after a line saying why, when the answer is refused (it holds control
// characters); a short or missing answer writes nothing and is no failure.
bool ask_debug_server(const std::string& init_file, FILE* in = stdin);
