// What the flash programmer takes from a flash driver's ELF file: the processor
// family and word size that choose the debugger, the erase unit of its device
// description, and the transfer buffer `g_rwBuffer` from its symbol table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/status.h"

constexpr int kDriverNotElf = -1;
constexpr int kDriverNoBuffer = -2;
constexpr int kDriverBufferTooHigh = -3;

// The erase unit lies at this offset of the DevDscr section in a 32-bit driver, and
// at the 64-bit offset in a 64-bit one.
constexpr size_t kDevDscrEraseUnitOffset32 = 320;
constexpr size_t kDevDscrEraseUnitOffset64 = 328;
constexpr unsigned kMachineRiscv = 243;

struct driver_elf_t {
    bool isRiscv = false;
    bool is64Bit = false;
    bool isBigEndian = false;  // recorded, never acted on
    uint32_t eraseUnit = 0;    // 0: erase lengths are not rounded
    uint32_t bufferSize = 0;
    uint32_t bufferAddress = 0;
};

// `name` is what messages call the file.
Status parseDriverElf(const uint8_t* data, size_t size, const std::string& name, driver_elf_t* out);
Status parseDriverElfFile(const std::string& path, driver_elf_t* out);
