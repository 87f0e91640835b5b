#include "app/commands.h"
#include "app/console.h"

int ihex(int, char**)
{
    return command_not_built("ihex");
}
