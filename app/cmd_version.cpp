#include <cstdio>

#include "app/commands.h"

// Prints the version line, then the build date and time, flushing after each.
int version(int, char**)
{
    printf("v1.0.51\n");
    fflush(stdout);
    printf("%s,%s\n", __DATE__, __TIME__);
    fflush(stdout);
    return 0;
}
