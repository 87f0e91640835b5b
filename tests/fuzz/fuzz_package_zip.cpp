// An image package file: the ZIP opened (its stored members read in place, others
// extracted), its config.yaml parsed with the partition images it names, and every
// member read whole as an export reads it.
#include <cstddef>
#include <cstdint>

#include "image/image_package.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::ScratchFile zip(".zip");
    zip.write(data, size);
    ImagePackage package;
    package.LoadZipFile(zip.path(), "", true);
    for (const auto& member : package.getMembers()) {
        std::vector<uint8_t> bytes;
        member.second.copyTo(bytes);
    }
    return 0;
}
