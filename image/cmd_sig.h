// The sig command's arguments and grammar; the handler is sig() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted.
struct sig_args_t {
    std::string image;
    std::string name;
    std::string image_version;
    std::string private_key, public_key;
    std::string out;
    std::string dev_type, offset, run_dev_type, run_offset;
    std::string signature, digest;
    bool bmtb = false;
    std::string sector;
    std::string head_version;
    std::string root_private_key, root_public_key;
    std::string root_digest, root_signature;
    std::string run_address;
    std::string encrypt_type, encrypt_key;
    bool add_root_key = false;
    bool xip = false;
    bool debug = false;
};

opt::NodePtr sig_grammar(sig_args_t& a);
