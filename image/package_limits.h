// What an image package may hold (the archive's limits), and how long a run waits for
// another run that has the same package open.
#pragma once

#include "zip/archive_limits.h"

// A second run on a package waits this long for the first to finish, then gives up.
constexpr int kPackageLockWaitMs = 10000;
