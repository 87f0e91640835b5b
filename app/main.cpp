#include "app/command_table.h"
#include "app/commands.h"

int main(int argc, char** argv)
{
    const command_t* row = find_command(argv[0]);
    if (row != nullptr) return row->handler(argc, argv);
    if (argc > 1) {
        row = find_command(argv[1]);
        if (row != nullptr) return row->handler(argc - 1, argv + 1);
    }
    return help(0, nullptr);
}
