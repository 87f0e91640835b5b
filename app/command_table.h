// The command table and its lookup.
#pragma once

struct command_t {
    const char* name;
    int (*handler)(int argc, char** argv);
    const char* usage;
};

extern const command_t g_cmd_table[];

// The first row whose name begins with the text after the last '/' of `text`.
const command_t* find_command(const char* text);
