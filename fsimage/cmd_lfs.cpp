#include "app/commands.h"
#include "app/console.h"

int lfs(int, char**)
{
    return command_not_built("lfs");
}
