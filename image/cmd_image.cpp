#include "app/commands.h"
#include "app/console.h"

int image(int, char**)
{
    return command_not_built("image");
}
