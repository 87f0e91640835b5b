#include "app/commands.h"
#include "app/console.h"

int sigx(int, char**)
{
    return command_not_built("sigx");
}
