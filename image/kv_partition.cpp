// The "kv" member: the first contents of the device's key-value partition, built by
// running the store over an erased image of it with the kv items of config.yaml.

#include "app/console.h"
#include "image/kv_partition.h"
#include "image/kv_store.h"

namespace {

constexpr uint32_t KV_MIN_BLOCKS = 2;    // one for the items, one kept for collection
constexpr uint32_t KV_MAX_BLOCKS = 255;

}  // namespace

bool GenerateKVFile(ImagePackage& package)
{
    PartitionInfo part;
    const std::vector<KvEntry>& kv_items = package.getKvItems();
    if (!package.getPartition("kv", part) || kv_items.empty()) {
        MSG_WARN("There is no kv default value to generate.");
        return false;
    }
    MSG_OK("Generate kv default value.");
    // Blocks are the sectors of the first storage, whatever storage the partition is on.
    const std::vector<storage_info_t>& storages = package.getStorages();
    uint32_t block_size = storages.empty() ? 0 : storages[0].sector;
    uint32_t block_count = block_size == 0 ? 0 : part.Size / block_size;
    if (!kv_block_size_ok(block_size) || block_count < KV_MIN_BLOCKS || block_count > KV_MAX_BLOCKS) {
        MSG_ERROR("kv partition size invalid.");
        return false;
    }
    std::vector<kv_item_t> items;
    for (const KvEntry& entry : kv_items) items.push_back({entry.key, entry.value, entry.is_string});
    std::vector<uint8_t> image(size_t{block_count} * block_size, 0xFF);
    uint32_t length = 0;
    if (kv_build_image(block_count, block_size, items.data(), static_cast<int>(items.size()), image.data(), &length) !=
        0) {
        MSG_ERROR("Generate kv data failed.");
        return false;
    }
    image.resize(length);
    package.setFile("kv", MemberBytes(std::move(image)));
    MSG_OK("Generate kv data successd.");
    return package.parseConfig(true);
}
