#include "image/image_package.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/common.h"
#include "app/console.h"

ImagePackage::ImagePackage()
{
    std::memset(&m_specialImgInfo, 0, sizeof m_specialImgInfo);
    initDefaultKey();
}

ImagePackage::~ImagePackage()
{
    releaseImages();
    for (img_item_t* item : {&m_keyBlock.def_pub_key, &m_keyBlock.def_priv_key, &m_keyBlock.key_sn})
        std::free(item->data);
}

// Frees the image buffers of both tables and empties them with the partition table,
// whose records point into them.
void ImagePackage::releaseImages()
{
    for (img_info_t* table : {&img_info, &m_specialImgInfo}) {
        for (img_item_t& item : table->items) std::free(item.data);
        std::memset(table, 0, sizeof *table);
    }
    std::memset(&m_partTable, 0, sizeof m_partTable);
}

bool ImagePackage::getFile(const std::string& name, std::vector<uint8_t>& out) const
{
    auto it = m_files.find(name);
    if (it == m_files.end()) return false;
    out = it->second;
    return true;
}

void ImagePackage::setFile(const std::string& name, const std::vector<uint8_t>& data)
{
    m_files[name] = data;
}

bool ImagePackage::addFile(const std::string& name, const std::string& path)
{
    std::vector<uint8_t> data;
    if (!ReadFileToVector(path, data)) {
        MSG_ERROR("Can't read file %s.", path.c_str());
        return false;
    }
    m_files[name] = std::move(data);
    return true;
}

bool ImagePackage::addFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (!addFile(path.substr(path.rfind('/') + 1), path)) return false;
    }
    return true;
}

void ImagePackage::printInfo() const
{
    const std::string rule(64, '-');
    printf("%s\n", rule.c_str());
    for (uint32_t i = 0; i < m_partTable.count; ++i) {
        const partition_cfg_t& p = m_partTable.partitions[i];
        printf("%20s, %d, %d, 0x%08" PRIx64 ", 0x%08" PRIx64 ", 0x%08" PRIx64, p.name, p.verify, p.update,
               p.address, p.size, p.end);
        if (p.img != nullptr)
            printf(", %s\n", p.img->name);
        else
            printf("\n");
    }
    for (const img_info_t* table : {&img_info, &m_specialImgInfo}) {
        for (uint32_t i = 0; i < table->img_num; ++i)
            printf("%8s, %8u bytes\n", table->items[i].name, table->items[i].size);
    }
    printf("%s\n", rule.c_str());
}

void init_mtb_tables(img_info_t* info, key_block_t* keys, partition_table_t* table)
{
    std::memset(info, 0, sizeof *info);
    std::memset(keys, 0, sizeof *keys);
    std::memset(table, 0, sizeof *table);
}

void set_item_str(img_item_t* item, const std::string& text)
{
    std::free(item->data);
    item->data = nullptr;
    item->size = 0;
    if (text.empty()) return;
    item->data = static_cast<uint8_t*>(std::calloc(text.size() + 128, 1));
    if (item->data == nullptr) return;
    std::memcpy(item->data, text.data(), text.size());
    item->size = static_cast<uint32_t>(text.size());
}

bool setImgItemData(img_item_t* item, const std::vector<uint8_t>& data)
{
    if (data.size() > std::numeric_limits<uint32_t>::max()) return false;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(data.empty() ? 1 : data.size()));
    if (copy == nullptr) return false;
    if (!data.empty()) std::memcpy(copy, data.data(), data.size());
    item->data = copy;
    item->size = static_cast<uint32_t>(data.size());
    return true;
}
