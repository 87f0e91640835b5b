// The diff command's arguments and grammar; the handler is diff() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"
#include "security/signing_options.h"

// What the parser accepted. Value texts that the grammar shares are one string.
struct diff_args_t {
    std::string config;       // "diffconfig.yaml"
    std::string old_zip;      // "image.zip" and -f's "oldImage.zip"
    std::string old_file;     // -i, -t, -a
    std::string new_file;     // -i, -t
    std::string patch_file;   // -t, -a
    std::string out_name;     // both -o
    std::string new_zip, version, key_sn, url, pubkey, preset;
    signing_options_t signing;
    bool input = false, out_patch = false, test = false, apply = false, fota = false, ver = false, out_fota = false,
         sign = false, cp = false, force = false, print_info = false, debug = false;
};

opt::NodePtr diff_grammar(diff_args_t& a);
