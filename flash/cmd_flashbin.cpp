#include "app/commands.h"
#include "app/console.h"

int flashbin(int, char**)
{
    return command_not_built("flashbin");
}
