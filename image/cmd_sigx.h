// The sigx command's arguments and grammar; the handler is sigx() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct sigx_args_t {
    std::string input;
    std::string head_version, image_version;
    std::string private_key;
    std::string signature, digest;
    std::string next_public_key, next_signature, next_digest;
    std::string run_address;
    std::string encrypt_type, encrypt_key;
    std::string public_key;
    std::string out;
    bool info = false;
    bool debug = false;
    std::string board_id;
};

opt::NodePtr sigx_grammar(sigx_args_t& a);
