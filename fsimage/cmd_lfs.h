// The lfs command: makes (-c), lists (-l) or unpacks (-u) a littlefs image.
#pragma once

#include <string>

#include "app/option_grammar.h"

struct lfs_args_t {
    std::string image;
    bool list = false, create = false, unpack = false, debug = false;
    std::string create_dir, unpack_dir;
    std::string size, block, page, read, cycles, cache, lookahead;
};

opt::NodePtr lfs_grammar(lfs_args_t& a);
