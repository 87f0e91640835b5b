#include "app/commands.h"
#include "app/console.h"

int csv(int, char**)
{
    return command_not_built("csv");
}
