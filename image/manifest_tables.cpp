#include "image/manifest_tables.h"

#include <cstring>

namespace {

bool is_special_image(const std::string& name)
{
    return name == "imtb" || name == "bmtb" || name == "otp";
}

// The loader lets through no text longer than its field; a longer one is cut, not run over.
void copy_text(char* field, size_t size, const std::string& text)
{
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
}

}  // namespace

manifest_tables_t::manifest_tables_t(const std::vector<PartitionInfo>& parts)
{
    std::memset(&images, 0, sizeof images);
    std::memset(&special_images, 0, sizeof special_images);
    std::memset(&table, 0, sizeof table);
    for (const PartitionInfo& part : parts) {
        if (table.count == MAX_PARTITION_NUM) break;  // the loader holds no more
        partition_cfg_t& cfg = table.partitions[table.count++];
        copy_text(cfg.name, sizeof cfg.name, part.name);
        copy_text(cfg.file, sizeof cfg.file, part.FileName);
        copy_text(cfg.pub_key_name, sizeof cfg.pub_key_name, part.pub_key_name);
        cfg.address = part.Start;
        cfg.size = part.Size;
        cfg.end = cfg.address + cfg.size;
        cfg.load_addr = part.load_addr;
        cfg.preload_size = part.preload_size;
        cfg.verify = part.verify ? 1 : 0;
        cfg.compress = part.compress ? 1 : 0;
        cfg.car = part.car;
        cfg.update = static_cast<uint8_t>(part.update);
        cfg.storage = part.storage;
        // The loader holds only images of at most 4 GiB that can lie at one address.
        if (!part.has_image()) continue;
        img_info_t& items = is_special_image(part.name) ? special_images : images;
        img_item_t& item = items.items[items.img_num++];
        copy_text(item.name, sizeof item.name, part.name);
        item.size = static_cast<uint32_t>(part.bytes.size());
        cfg.img = &item;
    }
}

Status manifest_tables_t::viewImages(const std::vector<PartitionInfo>& parts, const std::string& only)
{
    for (uint32_t i = 0; i < table.count && i < parts.size(); ++i) {
        img_item_t* item = table.partitions[i].img;
        if (item == nullptr || (!only.empty() && parts[i].name != only)) continue;
        const uint8_t* bytes = nullptr;
        Status st = parts[i].image(&bytes);
        if (!st) return st;
        // The records carry a writable pointer; the writers only read through it (the
        // bytes of a file range lie in a read-only mapping).
        item->data = const_cast<uint8_t*>(bytes);
    }
    return Status::success();
}
