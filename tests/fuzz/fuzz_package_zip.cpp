// An image package file: the ZIP opened and extracted, then its config.yaml parsed
// with the partition images it names.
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
    return 0;
}
