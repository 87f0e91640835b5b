// config.yaml as a package reads it, then the steps that build from the parsed model
// alone: the partition checks and the kv partition.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_package.h"
#include "image/kv_partition.h"
#include "image/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ImagePackage package;
    package.setFile("config.yaml", std::vector<uint8_t>(data, data + size));
    if (!package.parseConfig(true)) return 0;
    checkPartitions(package.getPartitions());
    GenerateKVFile(package);
    return 0;
}
