#include "app/commands.h"
#include "app/console.h"

int debug(int, char**)
{
    return command_not_built("debug");
}
