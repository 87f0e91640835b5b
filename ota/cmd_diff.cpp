#include "app/commands.h"
#include "app/console.h"

int diff(int, char**)
{
    return command_not_built("diff");
}
