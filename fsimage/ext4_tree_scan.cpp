#include "fsimage/ext4_tree_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

struct Name {
    std::string name;
    unsigned char type;  // DT_DIR, DT_REG, ..., DT_UNKNOWN where the host's file system does not tell
};

// The names in one directory, read and closed before any descent so that a deep
// tree does not hold one open directory per level.
Status read_names(const std::string& dir, std::vector<Name>& names)
{
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) return Status::failure(errno, "open " + dir + " failed: " + strerror(errno));
    errno = 0;
    while (struct dirent* entry = readdir(handle)) {
        if (entry->d_name[0] != '.') names.push_back({entry->d_name, entry->d_type});
    }
    int err = errno;
    closedir(handle);
    if (err != 0) return Status::failure(err, "read " + dir + " failed: " + strerror(err));
    return Status::success();
}

Status scan(const std::string& dir, const std::string& mount_point, ext4_tree_t& tree)
{
    std::vector<Name> names;
    Status st = read_names(dir, names);
    if (!st) return st;
    for (const Name& name : names) {
        std::string host = dir + "/" + name.name;
        // The directory entry tells the type where it can, which spares a stat per entry.
        mode_t mode = DTTOIF(name.type);
        if (name.type == DT_UNKNOWN) {
            struct stat info;
            if (lstat(host.c_str(), &info) != 0) return Status::failure(errno, "get " + host + " stat failed.");
            mode = info.st_mode;
        }
        if (S_ISDIR(mode)) {
            if (ext4_image_path(host) != mount_point) tree.dirs.push_back(host);
            st = scan(host, mount_point, tree);
            if (!st) return st;
        } else if (S_ISREG(mode)) {
            tree.files.push_back(host);
        } else {
            tree.skipped.push_back(host);
        }
    }
    return Status::success();
}

}  // namespace

std::string ext4_image_path(const std::string& host_path)
{
    size_t slash = host_path.find('/');
    return slash == std::string::npos ? std::string() : host_path.substr(slash);
}

Status ext4_tool_scan_dir(const std::string& dir, const std::string& mount_point, ext4_tree_t& tree)
{
    Status st = scan(dir, mount_point, tree);
    std::sort(tree.dirs.begin(), tree.dirs.end());
    std::sort(tree.files.begin(), tree.files.end());
    return st;
}
