#include "app/commands.h"
#include "app/console.h"

int ext4(int, char**)
{
    return command_not_built("ext4");
}
