/*
 * Reads a flash driver's ELF image through libelf and fills a driver_elf_t. The machine, class and
 * byte order come from the ELF header, the erase unit from the first DevDscr section with
 * contents, and the address and size of g_rwBuffer from the symbol tables. parseDriverElfFile
 * reads a host file and passes its bytes to parseDriverElf, and both report a missing file and a
 * non-ELF image with the same code. `out` is written only after every check passes.
 */
#include "flash/driver_elf.h"

#include <gelf.h>
#include <libelf.h>

#include <cstring>
#include <vector>

#include "app/byte_cursor.h"
#include "app/host_files.h"

namespace {

constexpr uint64_t kFourGiB = 0x100000000ull;

// libelf's handle over a byte image, released on every path.
class ElfImage {
public:
    // elf_memory works on the buffer it is given without copying it, so the image is copied into
    // bytes_ to keep it alive as long as the handle.
    ElfImage(const uint8_t* data, size_t size) : bytes_(data, data + size)
    {
        // elf_version must be set before any other libelf call; if it fails, or the image is
        // empty, elf_ stays null and parseDriverElf reports the file as not ELF.
        if (elf_version(EV_CURRENT) == EV_NONE || bytes_.empty()) return;
        elf_ = elf_memory(reinterpret_cast<char*>(bytes_.data()), bytes_.size());
    }
    ~ElfImage()
    {
        if (elf_) elf_end(elf_);
    }
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;
    Elf* get() const { return elf_; }

private:
    std::vector<uint8_t> bytes_;
    Elf* elf_ = nullptr;
};

// The first DevDscr section with contents; its erase unit when it holds one.
void read_erase_unit(Elf* elf, bool is64, uint32_t* erase_unit)
{
    size_t names = 0;
    if (elf_getshdrstrndx(elf, &names) != 0) return;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type == SHT_NOBITS) continue;
        const char* name = elf_strptr(elf, names, shdr.sh_name);
        if (!name || strcmp(name, "DevDscr") != 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || !data->d_buf || data->d_size == 0) continue;
        ByteCursor contents(static_cast<const uint8_t*>(data->d_buf), data->d_size);
        // The class chooses the offset: a 32-bit driver's erase unit is read at byte 320 and a
        // 64-bit driver's at byte 328.
        contents.seek(is64 ? kDevDscrEraseUnitOffset64 : kDevDscrEraseUnitOffset32);
        uint32_t unit = contents.u32le();
        if (contents.ok()) *erase_unit = unit;  // a section too short for it gives none
        return;
    }
}

// The first symbol named g_rwBuffer of each symbol table until one is found.
bool find_buffer(Elf* elf, GElf_Sym* found)
{
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr) || shdr.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        GElf_Sym sym;
        for (int i = 0; gelf_getsym(data, i, &sym); ++i) {
            // A symbol table's sh_link names the string section that holds its symbol names.
            const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (name && strcmp(name, "g_rwBuffer") == 0) {
                *found = sym;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

Status parseDriverElf(const uint8_t* data, size_t size, const std::string& name, driver_elf_t* out)
{
    ElfImage image(data, size);
    Elf* elf = image.get();
    GElf_Ehdr ehdr;
    if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &ehdr))
        return Status::failure(kDriverNotElf, "File " + name + " is not found or it is not an ELF file.");
    driver_elf_t info;
    info.isRiscv = ehdr.e_machine == kMachineRiscv;
    // Any class other than ELFCLASS32 counts as 64-bit.
    info.is64Bit = ehdr.e_ident[EI_CLASS] != ELFCLASS32;
    info.isBigEndian = ehdr.e_ident[EI_DATA] != ELFDATA2LSB;
    read_erase_unit(elf, info.is64Bit, &info.eraseUnit);
    GElf_Sym buffer;
    // A g_rwBuffer of size 0 is treated as missing.
    if (!find_buffer(elf, &buffer) || buffer.st_size == 0)
        return Status::failure(kDriverNoBuffer, "Can't find `g_rwBuffer` in ELF file.");
    // The end is checked against kFourGiB - st_value so that the sum cannot overflow. For example,
    // value 0xFFFFF000 with size 0x1000 ends exactly at 4 GiB and passes, but size 0x1001 fails.
    if (buffer.st_value >= kFourGiB || buffer.st_size >= kFourGiB || buffer.st_size > kFourGiB - buffer.st_value)
        return Status::failure(kDriverBufferTooHigh,
                               "`g_rwBuffer` of " + name +
                                   " lies beyond 4 GiB: the driver must be linked at fixed addresses below it.");
    info.bufferAddress = static_cast<uint32_t>(buffer.st_value);
    info.bufferSize = static_cast<uint32_t>(buffer.st_size);
    *out = info;
    return Status::success();
}

Status parseDriverElfFile(const std::string& path, driver_elf_t* out)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileToVector(path, bytes))
        return Status::failure(kDriverNotElf, "File " + path + " is not found or it is not an ELF file.");
    return parseDriverElf(bytes.data(), bytes.size(), path, out);
}
