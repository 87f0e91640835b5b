// The five settings a device's patches are made for, as config.yaml's `diff` map and
// a diff configuration file give them. They travel as one record from the
// configuration down to the engine.
#pragma once

#include <string>

struct diff_param_t {
    int ram_buf = 50;               // RAM budget of the device for patching, KB
    int flash_buf = 4;              // piece size, KB
    int flash_sector = 0;           // flash sector size, bytes
    std::string diff_mode = "010";  // mode bits as base-2 digits, the last one bit 0
    int double_control = 0;         // 1 raises the engine's limits
};

// How many of the five settings a configuration held: all of them, or no map at all.
constexpr int kAllDiffKeys = 5;
constexpr int kNoDiffMap = -1;
