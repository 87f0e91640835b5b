/*
 * Holds the table of command rows and the lookup that maps an invoked word to one of them.
 */
#include "app/command_table.h"

#include <cstring>

#include "app/commands.h"

// The all-null last row is the sentinel at which help and find_command stop.
const command_t g_cmd_table[] = {
    {"help", help, "help [cmd]"},
    {"version", version, "version"},
    {"flash", flash, "flash <image.zip> [-e <partition> | -r <partition> | -w <partition> | -k]"},
    {"image", image,
     "image <image.zip> [-i <file or directory>] [-o <partitoin> <filename>] [-a <directory>] [-s <sn> | -l]"},
    {"diff", diff, "diff  <image_v1.0.zip> <image_v2.0.zip>"},
    {"debug", debug, "debug"},
    {"uart", uart, "uart <serial name>"},
    {"ihex", ihex, "ihex"},
    {"csv", csv, "csv"},
    {"key", key, "key ..."},
    {"sig", sig, "sig ..."},
    {"sigx", sigx, "sigx ..."},
    {"kp", kp, "kp ..."},
    {"pack", pack, "pack ..."},
    {"combine", combine, "combine ..."},
    {"lfs", lfs, "lfs ..."},
    {"ext4", ext4, "ext4 ..."},
    {"flashbin", flashbin, "flashbin <image.bin> <address> <size> <flash_elf>"},
    {nullptr, nullptr, nullptr},
};

// Everything up to the last '/' is dropped first, so "/usr/bin/image" looks up "image". The rest
// is matched as a prefix of a row name in table order, so "fl" selects flash, the earlier row. An
// empty word matches the first row.
const command_t* find_command(const char* text)
{
    if (text == nullptr) return nullptr;
    const char* slash = strrchr(text, '/');
    const char* word = slash ? slash + 1 : text;
    size_t n = strlen(word);
    for (const command_t* row = g_cmd_table; row->name != nullptr; ++row) {
        if (strncmp(row->name, word, n) == 0) return row;
    }
    return nullptr;
}
