// The csv command's arguments and grammar; the handler is csv() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct csv_args_t {
    std::string csv_file;
    bool split = false;
    std::string output_dir;
    bool debug = false;
};

opt::NodePtr csv_grammar(csv_args_t& a);
