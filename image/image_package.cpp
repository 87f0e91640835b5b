#include "image/image_package.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/common.h"
#include "app/console.h"
#include "image/zip_archive.h"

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

// Empties both image tables and the partition table, whose records point into them,
// and lets go of the bytes they pointed to.
void ImagePackage::releaseImages()
{
    for (img_info_t* table : {&img_info, &m_specialImgInfo}) std::memset(table, 0, sizeof *table);
    std::memset(&m_partTable, 0, sizeof m_partTable);
    m_itemBytes.clear();
}

bool ImagePackage::getFile(const std::string& name, std::vector<uint8_t>& out) const
{
    auto it = m_files.find(name);
    if (it == m_files.end()) return false;
    Status st = it->second.copyTo(out);
    if (!st) MSG_ERROR("Can't read %s: %s", name.c_str(), st.reason.c_str());
    return st.ok();
}

void ImagePackage::setFile(const std::string& name, const std::vector<uint8_t>& data)
{
    m_files[name] = MemberBytes(data);
}

void ImagePackage::setFile(const std::string& name, MemberBytes bytes)
{
    m_files[name] = std::move(bytes);
}

const MemberBytes* ImagePackage::getMember(const std::string& name) const
{
    auto it = m_files.find(name);
    return it == m_files.end() ? nullptr : &it->second;
}

const MemberBytes* ImagePackage::imageBytes(const PartitionInfo& part) const
{
    if (part.img == nullptr) return nullptr;
    for (const MemberBytes& bytes : m_itemBytes) {
        if (bytes.data() == part.img->data && bytes.size() == part.img->size) return &bytes;
    }
    return nullptr;
}

bool ImagePackage::addFile(const std::string& name, const std::string& path)
{
    std::string error;
    std::shared_ptr<const SourceFile> file = SourceFile::open(path, error);
    if (!file) {
        MSG_ERROR("Can't read file %s.", path.c_str());
        return false;
    }
    if (file->size() > kMaxMemberBytes) {
        MSG_ERROR("%s has %llu bytes, more than a package member may hold (%llu).", path.c_str(),
                  static_cast<unsigned long long>(file->size()), static_cast<unsigned long long>(kMaxMemberBytes));
        return false;
    }
    uint64_t size = file->size();
    m_files[name] = MemberBytes(std::move(file), 0, size, std::nullopt);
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

bool setImgItemData(img_item_t* item, const MemberBytes& bytes)
{
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
    const uint8_t* data = bytes.data();
    if (data == nullptr) return false;
    // The manifest records carry a writable pointer; image bytes are only ever read
    // through it (those of a file range lie in a read-only mapping).
    item->data = const_cast<uint8_t*>(data);
    item->size = static_cast<uint32_t>(bytes.size());
    return true;
}
