// What the programmer takes from a driver's ELF file.
#include <gelf.h>

#include "flash/driver_elf.h"
#include "flash/flash_drivers.h"
#include "unit/flash/flash_fixture.h"

namespace {

class DriverElfTest : public FlashTest {
protected:
    Bytes builtin(const char* chip = "linux") const
    {
        const flash_driver_t* row = find_flash_driver(chip);
        return row ? Bytes(row->image, row->image + row->size) : Bytes();
    }
};

TEST_F(DriverElfTest, BuiltInTable)
{
    ASSERT_NE(find_flash_driver("linux"), nullptr);
    EXPECT_EQ(find_flash_driver("Linux"), nullptr);
    EXPECT_EQ(find_flash_driver(""), nullptr);
    ASSERT_NE(find_flash_driver("qemu-riscv32-virt"), nullptr);
    EXPECT_EQ(find_flash_driver("QEMU-riscv32-virt"), nullptr);
    EXPECT_EQ(find_flash_driver("qemu-riscv32"), nullptr);
    EXPECT_EQ(flash_drivers()[2].name, nullptr);
}

// The RISC-V board's driver: a 32-bit RISC-V program in the board's RAM, whose erase
// unit is the flash's 256 KiB block.
TEST_F(DriverElfTest, RiscvBoardDriver)
{
    driver_elf_t info;
    Bytes image = builtin("qemu-riscv32-virt");
    ASSERT_TRUE(parseDriverElf(image.data(), image.size(), "qemu-riscv32-virt", &info));
    EXPECT_TRUE(info.isRiscv);
    EXPECT_FALSE(info.is64Bit);
    EXPECT_FALSE(info.isBigEndian);
    EXPECT_EQ(info.eraseUnit, 0x40000u);  // at offset 320 of DevDscr in a 32-bit driver
    EXPECT_EQ(info.bufferSize, 4096u);
    EXPECT_GE(info.bufferAddress, 0x80000000u);
    EXPECT_LE(info.bufferAddress + info.bufferSize, 0x80100000u);
}

TEST_F(DriverElfTest, HostDrivers)
{
    driver_elf_t info;
    Bytes image = builtin();
    ASSERT_TRUE(parseDriverElf(image.data(), image.size(), "linux", &info));
    EXPECT_FALSE(info.isRiscv);
    EXPECT_TRUE(info.is64Bit);
    EXPECT_FALSE(info.isBigEndian);
    EXPECT_EQ(info.bufferSize, 800u);
    EXPECT_EQ(info.eraseUnit, 0u);
    EXPECT_GE(info.bufferAddress, 0x400000u);  // linked at a fixed address

    ASSERT_TRUE(parseDriverElfFile(eraseUnitDriver(), &info));
    EXPECT_EQ(info.bufferSize, 4096u);
    EXPECT_EQ(info.eraseUnit, 0x1000u);  // at offset 328 of DevDscr in a 64-bit driver
}

TEST_F(DriverElfTest, Refusals)
{
    driver_elf_t info;
    Status s = parseDriverElfFile(path("missing"), &info);
    EXPECT_EQ(s.reason, "File " + path("missing") + " is not found or it is not an ELF file.");
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    s = parseDriverElf(text.data(), text.size(), "t", &info);
    EXPECT_EQ(s.code, kDriverNotElf);
    s = parseDriverElf(nullptr, 0, "t", &info);
    EXPECT_EQ(s.code, kDriverNotElf);

    // Cut images, and the symbol renamed: no transfer buffer.
    Bytes image = builtin();
    for (size_t len : {size_t(16), size_t(64), image.size() / 2}) {
        s = parseDriverElf(image.data(), len, "cut", &info);
        EXPECT_FALSE(s.ok()) << len;
    }
    const std::string name = "g_rwBuffer";
    int renamed = 0;
    for (auto at = image.begin(); (at = std::search(at, image.end(), name.begin(), name.end())) != image.end(); ++renamed)
        at[2] = 'W';
    ASSERT_GT(renamed, 0);
    s = parseDriverElf(image.data(), image.size(), "renamed", &info);
    EXPECT_EQ(s.reason, "Can't find `g_rwBuffer` in ELF file.");
}

}  // namespace
