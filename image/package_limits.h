// What an image package may hold, checked where bytes enter it (loading a ZIP,
// importing a directory) before they are read whole, and how long a run waits for
// another run that has the same package open.
#pragma once

#include <cstdint>

// One member (a partition image, config.yaml ...): 512 MiB, declared and inflated.
constexpr uint64_t kMaxMemberBytes = 512ull << 20;
// All members together: 1 GiB.
constexpr uint64_t kMaxPackageBytes = 1ull << 30;
// A second run on a package waits this long for the first to finish, then gives up.
constexpr int kPackageLockWaitMs = 10000;
