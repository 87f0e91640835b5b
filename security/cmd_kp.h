// The kp command's arguments and grammar; the handler is kp() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct kp_args_t {
    std::string kp_file;
    std::string key_type;
    std::string key_file;
    std::string digest;
    bool binary = false;
    bool plain = false;
    bool secure_boot = false;
    bool debug = false;
};

opt::NodePtr kp_grammar(kp_args_t& a);
