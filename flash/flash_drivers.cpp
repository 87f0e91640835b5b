#include "flash/flash_drivers.h"

const flash_driver_t* flash_drivers()
{
    // Built on first use: the image sizes live in another translation unit.
    static const flash_driver_t table[] = {
        {"linux", k_linux_flash_driver, k_linux_flash_driver_size},
        {"qemu-riscv32-virt", k_qemu_riscv32_virt_flash_driver, k_qemu_riscv32_virt_flash_driver_size},
        {nullptr, nullptr, 0},
    };
    return table;
}

const flash_driver_t* find_flash_driver(const std::string& chip)
{
    for (const flash_driver_t* row = flash_drivers(); row->name; ++row)
        if (chip == row->name) return row;
    return nullptr;
}
