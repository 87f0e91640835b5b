// The combine command's arguments and grammar; the handler is combine() in app/commands.h.
#pragma once

#include <string>
#include <vector>

#include "app/option_grammar.h"

// What the parser accepted.
struct combine_args_t {
    std::vector<std::string> entries;
    std::string output;
    bool debug = false;
};

opt::NodePtr combine_grammar(combine_args_t& a);
