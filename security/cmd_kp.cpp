#include "app/commands.h"
#include "app/console.h"

int kp(int, char**)
{
    return command_not_built("kp");
}
