// The flash drivers built into the tool, one per chip name of config.yaml's `chip`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct flash_driver_t {
    const char* name;            // chip name; null ends the table
    const unsigned char* image;  // the driver's ELF file
    uint64_t size;
};

// The table, ended by a row whose name is null.
const flash_driver_t* flash_drivers();
// The row whose name equals `chip` exactly, or null.
const flash_driver_t* find_flash_driver(const std::string& chip);

// The drivers' ELF files, embedded at build time: the host driver ("linux") and the
// driver of QEMU's riscv32 virt board ("qemu-riscv32-virt").
extern const unsigned char k_linux_flash_driver[];
extern const size_t k_linux_flash_driver_size;
extern const unsigned char k_qemu_riscv32_virt_flash_driver[];
extern const size_t k_qemu_riscv32_virt_flash_driver_size;
