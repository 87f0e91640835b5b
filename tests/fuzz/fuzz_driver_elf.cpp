// A flash driver's ELF file on outside bytes: the header fields, the erase unit of
// its device description and the transfer buffer from its symbol tables.
#include <cstddef>
#include <cstdint>

#include "flash/driver_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    driver_elf_t info;
    parseDriverElf(data, size, "fuzz", &info);
    return 0;
}
