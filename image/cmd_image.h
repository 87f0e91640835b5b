// The image command's arguments and grammar; the handler is image() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"
#include "security/signing_options.h"

// What the parser accepted. Value texts that the grammar shares are one string.
struct image_args_t {
    std::string zip;
    std::string password;
    bool import = false;
    std::string import_path;
    bool net_mtb = false;
    std::string sn, url, pubkey;
    bool local_mtb = false;
    bool kv = false;
    bool output = false;
    std::string out_partition, out_file;
    bool export_all = false;
    std::string export_dir;
    bool hex = false, total_bin = false, kp = false;
    bool combine = false, compare = false;
    std::string second_zip;  // -c and -m
    signing_options_t signing;
    std::string head_version, key_name, image_version;
    std::string partition;  // -pn and -vf
    bool mtb = false, pkey = false, otp = false, rotp = false, verify = false;
    std::string version;
    bool print = false, debug = false;
};

opt::NodePtr image_grammar(image_args_t& a);
