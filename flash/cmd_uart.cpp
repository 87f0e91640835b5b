#include "app/commands.h"
#include "app/console.h"

int uart(int, char**)
{
    return command_not_built("uart");
}
