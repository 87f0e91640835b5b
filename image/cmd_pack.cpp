#include "app/commands.h"
#include "app/console.h"

int pack(int, char**)
{
    return command_not_built("pack");
}
