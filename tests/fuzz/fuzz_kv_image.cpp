// The kv2x store over a flash image. The first byte picks the case, the next two the
// block size:
//  - a found image: the rest of the input is the blocks, which the store loads, then
//    sets, finds and collects in; no access may leave the image;
//  - a built image: the rest is a list of settings (key length, value length, key,
//    value) set in turn on erased blocks, as the kv partition is built. Each setting
//    the store takes must then be found with its value, also after the image is
//    loaded again as a device would at start-up.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/byte_cursor.h"
#include "image/kv_store.h"

namespace {

const char* const kKeys[] = {"model", "hw_version", "a", "wifi_country_code_of_the_board"};
const size_t kMaxImage = 64 * 1024;

bool has_value(const kv_store_t& kv, const std::string& key, const std::vector<uint8_t>& value)
{
    kv_item_info_t item;
    if (kv_find(&kv, key.c_str(), &item) != kResultOk || item.value_len != value.size()) return false;
    const uint8_t* block = kv.image + kv.blocks[item.block].base;
    return std::vector<uint8_t>(block + item.value, block + item.value + item.value_len) == value;
}

void found_image(ByteCursor& in, uint32_t block_size)
{
    size_t count = in.remaining() / block_size;
    if (count == 0 || count > 255) return;
    // A heap copy of exactly the blocks, so that any access beyond them is caught.
    const uint8_t* blocks = in.take(count * block_size);
    std::vector<uint8_t> image(blocks, blocks + count * block_size);
    kv_store_t kv;
    if (kv_init(&kv, image.data(), static_cast<uint32_t>(count), block_size) != kResultOk) return;
    kv_item_info_t item;
    for (const char* key : kKeys) {
        kv_find(&kv, key, &item);
        std::string value = std::string(key) + "=1";
        kv_set(&kv, key, reinterpret_cast<const uint8_t*>(value.data()), static_cast<int>(value.size()));
    }
    kv_gc(&kv);
}

void built_image(ByteCursor& in, uint32_t block_size)
{
    uint32_t count = 2 + in.u8() % 6;
    if (static_cast<size_t>(count) * block_size > kMaxImage) return;
    std::vector<uint8_t> image(static_cast<size_t>(count) * block_size, 0xFF);
    kv_store_t kv;
    if (kv_init(&kv, image.data(), count, block_size) != kResultOk) return;
    std::map<std::string, std::vector<uint8_t>> stored;
    while (in.ok() && !in.at_end()) {
        uint8_t key_len = in.u8() % 70;
        uint16_t value_len = in.u16le() % 600;
        std::string key = in.text(key_len);
        const uint8_t* value = in.take(value_len);
        if (!in.ok()) break;
        if (key.empty() || kv_set(&kv, key.c_str(), value, value_len) < 0) continue;
        stored[key].assign(value, value + value_len);
        if (!has_value(kv, key, stored[key])) __builtin_trap();
    }
    kv_store_t reloaded;
    if (kv_init(&reloaded, image.data(), count, block_size) != kResultOk) __builtin_trap();
    for (const auto& setting : stored)
        if (!has_value(reloaded, setting.first, setting.second)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteCursor in(data, size);
    bool found = in.u8() & 1;
    uint32_t block_size = 4u * (1u + in.u16le() % 1024u);
    if (!in.ok()) return 0;
    if (found)
        found_image(in, block_size);
    else
        built_image(in, block_size);
    return 0;
}
