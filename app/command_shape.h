// The shape every command built on the option grammar shares, so that a newcomer
// finds the same three things in each cmd_<name>.cpp:
//   <name>_args_t                       what the parser accepted (flags and value texts)
//   opt::NodePtr <name>_grammar(args)   the grammar bound to an arguments record
//                                       (declared in cmd_<name>.h, so tests parse the real one)
//   int <name>_run(args)                the work, in the order the options are acted on
// and the handler itself is one line: return run_command(argc, argv, <name>_grammar, <name>_run);
#pragma once

#include <new>

#include "app/console.h"
#include "app/option_grammar.h"

// A parse error prints the manual page and the command goes on with what was
// parsed, but it must not look like success to a script: a run that would end
// with status 0 ends with 255 instead.
inline int finish_command(const opt::ParseResult& parsed, int status)
{
    if (!parsed.ok() && (status & 0xFF) == 0) return 255;
    return status;
}

template <class Args>
int run_command(int argc, char** argv, opt::NodePtr (*grammar)(Args&), int (*run)(Args&))
{
    Args args;
    opt::ParseResult parsed = opt::parse_or_print_man(grammar(args), argc, argv);
    // Outputs are written whole or not at all, so a run that runs out of memory ends
    // with a message and leaves every file as it was.
    try {
        return finish_command(parsed, run(args));
    } catch (const std::bad_alloc&) {
        MSG_ERROR("Out of memory: the input is too large for this machine.");
        return 255;
    }
}
