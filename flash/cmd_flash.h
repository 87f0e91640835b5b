// The flash command's arguments and grammar; the handler is flash() in app/commands.h.
#pragma once

#include <string>

#include "app/option_grammar.h"

// What the parser accepted. The partition names of -e, -w and -r are one text.
struct flash_args_t {
    std::string zip;
    bool erase = false, write = false, all = false, read = false, erase_chip = false, erase_range = false;
    std::string partition, out_file, range_start, range_end;
    std::string elf, toolchain, init_file;
    bool verify = false, reboot = false, debug = false;
};

opt::NodePtr flash_grammar(flash_args_t& a);
