/*
 * Reads the bytes from the package or a host file, prints what is about to be programmed, then
 * erases and programs through the given FlashProgrammer; programming runs only when the erase
 * succeeded.
 */
#include "flash/package_programming.h"

#include <cstdio>
#include <vector>

#include "app/console.h"
#include "app/host_files.h"

int flash_index(const PartitionInfo& part)
{
    return part.storage.type == STORAGE_EMMC ? part.storage.area : kNoFlashIndex;
}

bool programPartition(const ImagePackage& package, FlashProgrammer& programmer, const PartitionInfo& part,
                      bool verify)
{
    std::vector<uint8_t> bytes;
    // A partition without an image and a file the package lacks get the same message.
    if (!part.has_image() || !package.getFile(part.FileName, bytes)) {
        MSG_ERROR("Partition `%s` has no file in the package.", part.name.c_str());
        return false;
    }
    // Checked before any erase, so an oversized file leaves the flash untouched.
    if (bytes.size() > part.Size) {
        MSG_ERROR("The file of partition `%s` holds %llu bytes, more than its size of %u.", part.name.c_str(),
                  static_cast<unsigned long long>(bytes.size()), part.Size);
        return false;
    }
    printf("Program partition: %-8s \taddress: 0x%x, size %llu byte\n", part.name.c_str(), part.Start,
           static_cast<unsigned long long>(bytes.size()));
    // The whole partition Size is erased, so the part past the file's end is left erased.
    return programmer.erase(part.Start, part.Size, flash_index(part)) &&
           programmer.program(bytes.data(), bytes.size(), part.Start, verify, flash_index(part));
}

bool programBinFile(FlashProgrammer& programmer, const std::string& path, uint64_t address, bool verify,
                    int flashIndex)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileToVector(path, bytes)) {
        MSG_ERROR("Cannot read %s.", path.c_str());
        return false;
    }
    printf("Program partition: %-8s \taddress: 0x%llx, size %llu byte\n", "bin", static_cast<unsigned long long>(address),
           static_cast<unsigned long long>(bytes.size()));
    // Only the file's length is passed; an empty file gives a zero-length erase request.
    return programmer.erase(address, bytes.size(), flashIndex) &&
           programmer.program(bytes.data(), bytes.size(), address, verify, flashIndex);
}
