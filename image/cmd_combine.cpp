#include "app/commands.h"
#include "app/console.h"

int combine(int, char**)
{
    return command_not_built("combine");
}
