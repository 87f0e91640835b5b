#include "app/commands.h"
#include "app/console.h"

int flash(int, char**)
{
    return command_not_built("flash");
}
