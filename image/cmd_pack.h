// The pack command's arguments and grammar; the handler is pack() in app/commands.h.
#pragma once

#include <string>
#include <vector>

#include "app/option_grammar.h"
#include "security/signing_options.h"

// What the parser accepted.
struct pack_args_t {
    std::vector<std::string> inputs;
    std::string output;
    std::string align;
    bool compress = false;
    std::string head_version;
    signing_options_t signing;
    bool debug = false;
};

opt::NodePtr pack_grammar(pack_args_t& a);
