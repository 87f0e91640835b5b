// The ihex command's arguments, grammar and text forms; the handler is ihex() in
// app/commands.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/option_grammar.h"

// What the parser accepted.
struct ihex_args_t {
    bool array = false;   // -e
    bool binary = false;  // -b
    bool string = false;  // -s
    std::string in_file;
    std::string out_file;
};

opt::NodePtr ihex_grammar(ihex_args_t& a);

// The bytes as a C definition: "unsigned char out_hex[] = {", then "0x%02x, " for each
// byte with a line feed after every 16th, "};" and "unsigned int out_hex_len = <n>;".
std::string c_array_text(const std::vector<uint8_t>& bytes);
// The bytes as lower-case hexadecimal digits, two a byte, with no separator or line end.
std::string hex_string_text(const std::vector<uint8_t>& bytes);
