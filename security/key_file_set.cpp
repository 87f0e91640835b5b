#include "security/key_file_set.h"

#include "app/host_files.h"

Status key_file_t::within(uint32_t max_len) const
{
    if (read.code == kKeyFileTooLarge || (read.ok() && bytes.size() > max_len))
        return key_file_too_large(path, max_len);
    return read;
}

const key_file_t& KeyFileSet::file(const std::string& path)
{
    auto found = m_files.find(path);
    if (found != m_files.end()) return found->second;
    key_file_t& file = m_files[path];
    file.path = path;
    file.read = read_key_file(path, file.bytes);
    // A file that is there but refused (unreadable, not a regular file, too large) still
    // exists; only then is its name looked at apart from the read.
    file.exists = file.read.ok() || file_exists(path);
    return file;
}
