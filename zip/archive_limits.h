// What one archive may hold, checked where bytes enter an image package (loading a ZIP,
// importing a directory) before they are read whole.
#pragma once

#include <cstdint>

// One member (a partition image, config.yaml ...): 512 MiB, declared and inflated.
constexpr uint64_t kMaxMemberBytes = 512ull << 20;
// All members together: 1 GiB.
constexpr uint64_t kMaxPackageBytes = 1ull << 30;

// How large one entry and all entries together may be, as the archive declares them.
struct ZipLimits {
    uint64_t member = kMaxMemberBytes;
    uint64_t total = kMaxPackageBytes;
};
