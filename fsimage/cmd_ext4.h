// The ext4 command: formats an existing image file as ext2/3/4 and copies a host
// tree into it, or lists the image's root. Unlike the other commands it takes
// classic short and long options (getopt_long), not the option grammar.
#pragma once

#include <string>

struct ext4_args_t {
    int block_size = 4096;
    int fs_type = 4;
    std::string input;
    std::string data;
    bool has_data = false;
    std::string mount_point = "/";
    bool wpart = false;
    bool verbose = false;
    bool list = false;
    bool print = false;
};

constexpr int kExt4ParseOk = 0;
constexpr int kExt4ParseVersion = 1;  // -x came: print the version and stop
constexpr int kExt4ParseError = -1;   // an unknown option or a missing value

// Parses argv[1..]; stops at once at -x or at the first bad option. Values are
// read like atoi: text that is not a number gives 0.
int ext4_parse_args(int argc, char** argv, ext4_args_t& args);

int ext4_tool_main(int argc, char** argv);
