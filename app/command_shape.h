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

// A run that reports failure has not acted: a parse error prints the line that names
// the argument, then the manual page, and ends with 255 before the work begins, so
// nothing half-understood is loaded, written, asked for or switched on.
template <class Args>
int run_command(int argc, char** argv, opt::NodePtr (*grammar)(Args&), int (*run)(Args&))
{
    Args args;
    if (!opt::parse_or_print_man(grammar(args), argc, argv)) return 255;
    // Outputs are written whole or not at all, so a run that runs out of memory ends
    // with a message and leaves every file as it was.
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        MSG_ERROR("Out of memory: the input is too large for this machine.");
        return 255;
    }
}
