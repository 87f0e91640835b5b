#include "flash/package_programming.h"

#include <cstdio>
#include <vector>

#include "app/common.h"
#include "app/console.h"

bool programPartition(const ImagePackage& package, FlashProgrammer& programmer, const PartitionInfo& part,
                      bool verify)
{
    std::vector<uint8_t> bytes;
    if (!part.has_image() || !package.getFile(part.FileName, bytes)) {
        MSG_ERROR("Partition `%s` has no file in the package.", part.name.c_str());
        return false;
    }
    if (bytes.size() > part.Size) {
        MSG_ERROR("The file of partition `%s` holds %llu bytes, more than its size of %u.", part.name.c_str(),
                  static_cast<unsigned long long>(bytes.size()), part.Size);
        return false;
    }
    printf("Program partition: %-8s \taddress: 0x%x, size %llu byte\n", part.name.c_str(), part.Start,
           static_cast<unsigned long long>(bytes.size()));
    return programmer.erase(part.Start, part.Size, part) &&
           programmer.program(bytes.data(), bytes.size(), part.Start, verify, part);
}

bool programBinFile(FlashProgrammer& programmer, const std::string& path, uint64_t address, bool verify,
                    const PartitionInfo& part)
{
    std::vector<uint8_t> bytes;
    if (!ReadFileToVector(path, bytes)) {
        MSG_ERROR("Cannot read %s.", path.c_str());
        return false;
    }
    printf("Program partition: %-8s \taddress: 0x%llx, size %llu byte\n", "bin", static_cast<unsigned long long>(address),
           static_cast<unsigned long long>(bytes.size()));
    return programmer.erase(address, bytes.size(), part) &&
           programmer.program(bytes.data(), bytes.size(), address, verify, part);
}
