/*
 * Creates the package with its built-in key, frees the key block's buffers on destruction, and
 * manages the member map by name. Members can be copied out, replaced by bytes in memory, or added
 * from host files that are referred to and read only when needed.
 */
#include "image/image_package.h"

#include <cstdlib>

#include "app/console.h"
#include "zip/zip_archive.h"

ImagePackage::ImagePackage()
{
    initDefaultKey();
}

ImagePackage::~ImagePackage()
{
    // These three items own calloc'd buffers that set_item_str gives them.
    for (img_item_t* item : {&m_keyBlock.def_pub_key, &m_keyBlock.def_priv_key, &m_keyBlock.key_sn})
        std::free(item->data);
}

bool ImagePackage::getFile(const std::string& name, std::vector<uint8_t>& out) const
{
    auto it = m_files.find(name);
    if (it == m_files.end()) return false;
    // A member read from its file can fail here; the reason is printed with the name.
    Status st = it->second.copyTo(out);
    if (!st) MSG_ERROR("Can't read %s: %s", name.c_str(), st.reason.c_str());
    return st.ok();
}

void ImagePackage::setFile(const std::string& name, const std::vector<uint8_t>& data)
{
    // Replaces any member of the same name.
    m_files[name] = MemberBytes(data);
}

void ImagePackage::setFile(const std::string& name, MemberBytes bytes)
{
    m_files[name] = std::move(bytes);
}

bool ImagePackage::addFile(const std::string& name, const std::string& path)
{
    std::string error;
    std::shared_ptr<const SourceFile> file = SourceFile::open(path, error);
    if (!file) {
        MSG_ERROR("Can't read file %s.", path.c_str());
        return false;
    }
    // Checked before anything is stored, so an oversized file adds nothing.
    if (file->size() > kMaxMemberBytes) {
        MSG_ERROR("%s has %llu bytes, more than a package member may hold (%llu).", path.c_str(),
                  static_cast<unsigned long long>(file->size()), static_cast<unsigned long long>(kMaxMemberBytes));
        return false;
    }
    uint64_t size = file->size();
    // The member refers to the whole file, bytes 0 to size, without reading it now.
    m_files[name] = MemberBytes(std::move(file), 0, size, std::nullopt);
    return true;
}

bool ImagePackage::addFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // A path without '/' gives npos, and npos + 1 is 0, so the whole path is the name. The
        // loop stops at the first failure; files added before it stay.
        if (!addFile(path.substr(path.rfind('/') + 1), path)) return false;
    }
    return true;
}
