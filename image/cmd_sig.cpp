#include "app/commands.h"
#include "app/console.h"

int sig(int, char**)
{
    return command_not_built("sig");
}
