// The package's ZIP file: loading, parsing its config.yaml and saving.
#include <yaml-cpp/yaml.h>

#include "app/console.h"
#include "app/host_files.h"
#include "image/config_keys.h"
#include "image/config_loader.h"
#include "image/image_package.h"
#include "image/package_limits.h"
#include "image/yaml_document.h"
#include "zip/zip_archive.h"

// A missing path fails without a message; the lock is taken before reading, so another run with
// the same package waits up to kPackageLockWaitMs.
bool ImagePackage::LoadZipFile(const std::string& path, const std::string& password, bool parse)
{
    if (!file_exists(path)) return false;
    Status locked = m_lock.lock(path, kPackageLockWaitMs);
    if (!locked) {
        MSG_ERROR("Can't load %s: %s", path.c_str(), locked.reason.c_str());
        return false;
    }
    // The source is recorded even if the load or parse that follows fails.
    m_source = path;
    return Load(path, password) && parseConfig(parse);
}

bool ImagePackage::Load(const std::string& path, const std::string& password)
{
    std::vector<ZipMember> members;
    std::string error;
    if (!zip_open(path, password, members, error)) {
        TRACE_D("%s", error.c_str());
        MSG_ERROR("Can't load %s: %s", path.c_str(), error.c_str());
        return false;
    }
    // Existing members are kept unless a zip member of the same name replaces them.
    for (ZipMember& member : members) m_files[member.name] = std::move(member.bytes);
    return true;
}

bool ImagePackage::parseConfig(bool parse)
{
    // With parse false, the model from the previous parse stays as it is.
    if (!parse) return true;
    auto config = m_files.find("config.yaml");
    if (config == m_files.end()) {
        MSG_ERROR("There is no config.yaml in the package.");
        return false;
    }
    std::vector<uint8_t> text;
    Status read = config->second.copyTo(text);
    if (!read) {
        MSG_ERROR("Can't read config.yaml: %s", read.reason.c_str());
        return false;
    }
    YAML::Node root;
    Status loaded = load_yaml_document(std::string(text.begin(), text.end()), root);
    if (!loaded) {
        MSG_ERROR("config.yaml: %s", loaded.reason.c_str());
        return false;
    }
    // An undefined root fails without a message.
    if (!root.IsDefined()) return false;
    for (const unknown_key_t& note : unknownConfigKeys(root)) {
        const std::string line = "config.yaml line " + std::to_string(note.line) + ": " + note.text;
        // m_toldKeys keeps the lines already shown, so reparsing the same package repeats no
        // warning.
        if (m_toldKeys.insert(line).second) MSG_WARN("%s", line.c_str());
    }
    return loadFromYAML(root, m_files, m_keys, m_model);
}

bool ImagePackage::SaveZipFile(const std::string& path, const std::string& password) const
{
    std::string error;
    // All members are written, in the map's byte order of names.
    if (!zip_store_all(path, password, m_files, error)) {
        TRACE_D("%s", error.c_str());
        MSG_ERROR("Can't save %s: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}
