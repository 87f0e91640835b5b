// The debug command's arguments and grammar; the handler is debug() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct debug_args_t {
    bool encrypt = false;
    bool decrypt = false;
    std::string in_file;
    std::string out_file;
    std::string password;
};

opt::NodePtr debug_grammar(debug_args_t& a);
