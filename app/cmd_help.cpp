/*
 * Prints usage lines from the command table. With one argument it prints the usage of the row
 * whose name equals it exactly; otherwise it prints every row's usage that is set. The exit status
 * is 0 even for an unknown name.
 */
#include <cstdio>
#include <cstring>

#include "app/command_table.h"
#include "app/commands.h"

int help(int argc, char** argv)
{
    if (argc == 2) {
        for (const command_t* row = g_cmd_table; row->name != nullptr; ++row) {
            if (strcmp(row->name, argv[1]) == 0) {
                printf("\t%s\n", row->usage);
                return 0;
            }
        }
        printf("no such command\n");
        return 0;
    }
    for (const command_t* row = g_cmd_table; row->name != nullptr; ++row) {
        if (row->usage != nullptr) printf("\t%s\n", row->usage);
    }
    return 0;
}
