// Our volume over an image held in a byte vector, with helpers that read back whole
// trees through the volume's own calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fsimage/littlefs.h"

struct TreeEntry {
    bool is_dir = false;
    std::string data;
    std::map<uint8_t, std::string> attrs;
    bool operator==(const TreeEntry& o) const { return is_dir == o.is_dir && data == o.data && attrs == o.attrs; }
};
using Tree = std::map<std::string, TreeEntry>;

class MemoryVolume {
public:
    MemoryVolume(uint32_t block_size, uint32_t block_count, uint8_t erased = 0xFF);
    explicit MemoryVolume(const std::vector<uint8_t>& image, uint32_t block_size);

    int format() { return lfs_format(&lfs, &cfg); }
    int format_and_mount()
    {
        int rc = format();
        return rc < 0 ? rc : mount();
    }
    int mount() { return lfs_mount(&lfs, &cfg); }
    int unmount() { return lfs_unmount(&lfs); }

    // Creates or replaces a file with the given contents; 0 or the failing call's code.
    int write_file(const std::string& path, const std::string& data);
    int set_attr(const std::string& path, uint8_t type, const std::string& value);
    std::string read_file(const std::string& path);
    // Names in a directory as listed, without "." and "..".
    std::vector<std::string> names(const std::string& path);
    // Every entry below the root ("" is the root, with its attributes); needs a mount.
    Tree tree();

    std::vector<uint8_t> image;
    uint8_t erased;
    lfs_config_t cfg;
    lfs_t lfs;
};
