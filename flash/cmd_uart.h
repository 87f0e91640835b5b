// The uart command's arguments and grammar; the handler is uart() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct uart_args_t {
    std::string port;  // "serial name"
    bool test = false, read = false, write = false, update = false, loop = false;
    std::string ota_file, offset;  // -u
};

opt::NodePtr uart_grammar(uart_args_t& a);
