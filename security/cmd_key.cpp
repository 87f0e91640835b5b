#include "app/commands.h"
#include "app/console.h"

int key(int, char**)
{
    return command_not_built("key");
}
