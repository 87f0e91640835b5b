// The records of a ZIP file that place its members (end records, Zip64 end records,
// central directory, local headers), then each member read in place: whole, checked
// against its CRC-32, and mapped.
#include <cstddef>
#include <cstdint>

#include "zip/zip_directory.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile zip(".zip");
    zip.write(data, size);
    std::string error;
    std::shared_ptr<const SourceFile> file = SourceFile::open(zip.path(), error);
    if (!file) return 0;
    std::vector<zip_entry_t> entries;
    if (!zip_read_directory(*file, entries)) return 0;
    for (const zip_entry_t& e : entries) {
        MemberBytes member(file, e.data_offset, e.compressed_size, e.crc);
        std::vector<uint8_t> bytes;
        member.copyTo(bytes);
        const uint8_t* mapped = nullptr;
        if (member.view(&mapped) && member.size() > 0) bytes.assign(mapped, mapped + member.size());
    }
    return 0;
}
