/*
 * Runs the command named by the program's own name, else by its first argument, else help.
 */
#include "app/command_table.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/file_output.h"

int main(int argc, char** argv)
{
    line_buffer_standard_output();
    fail_writes_past_file_size_limit();
    const command_t* row = find_command(argv[0]);
    if (row != nullptr) return row->handler(argc, argv);
    if (argc > 1) {
        row = find_command(argv[1]);
        // Shifted so the handler sees its command as argv[0].
        if (row != nullptr) return row->handler(argc - 1, argv + 1);
    }
    return help(0, nullptr);
}
