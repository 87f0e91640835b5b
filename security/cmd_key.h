// The key command's arguments and grammar; the handler is key() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct key_args_t {
    std::string type;
    std::string key_file;
    std::string out_file;
    bool binary = false;
    bool debug = false;
};

opt::NodePtr key_grammar(key_args_t& a);
