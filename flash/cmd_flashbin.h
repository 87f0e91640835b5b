// The flashbin command's arguments and grammar; the handler is flashbin() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted. The addresses of -w and -r are one text.
struct flashbin_args_t {
    bool write = false, read = false, erase_chip = false, erase_range = false;
    std::string in_file, out_file, address, length, range_start, range_end;
    std::string elf, toolchain, init_file, area;
    bool verify = false, debug = false;
};

opt::NodePtr flashbin_grammar(flashbin_args_t& a);
