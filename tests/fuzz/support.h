// What several harnesses share: a scratch file for parsers that read paths, a scratch
// folder for those that write files, and an image package around one partition image.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "image/image_package.h"

namespace fuzz {

// A name pattern in the temporary directory (TMPDIR, else /tmp).
inline std::string temp_pattern(const char* suffix)
{
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fwtool-fuzz-XXXXXX" + suffix;
}

// One file in the temporary directory, rewritten for every input and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const char* suffix)
    {
        std::string pattern = temp_pattern(suffix);
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
        if (fd < 0) abort();
        close(fd);
        path_ = name.data();
    }
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    void write(const uint8_t* data, size_t size) const
    {
        FILE* f = fopen(path_.c_str(), "wb");
        if (f == nullptr || (size != 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
    }

private:
    std::string path_;
};

// A new folder in the temporary directory, removed with everything in it when the
// object goes: a harness keeps one per input, so that no run leaves one behind.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = temp_pattern("");
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) abort();
        path_ = name.data();
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// config.yaml of a package whose partition "app" (file app.bin) is signed with the
// built-in key "def_otp", and whose partition "raw" (file raw.bin) is not.
inline const char* one_partition_config()
{
    return "chip: fuzz\n"
           "mtb_version: 4\n"
           "storages:\n"
           "  - { name: spinor, sector: 4096, size: 0x100000, base_address: 0 }\n"
           "partitions:\n"
           "  - { name: app, address: 0, size: 0x20000, file: app.bin, verify: true, key: def_otp, digest: SHA1 }\n"
           "  - { name: raw, address: 0x20000, size: 0x20000, file: raw.bin }\n";
}

// A package of one_partition_config() with the input as both partition images.
inline bool load_partition_package(ImagePackage& package, const uint8_t* data, size_t size)
{
    std::string config = one_partition_config();
    package.setFile("config.yaml", std::vector<uint8_t>(config.begin(), config.end()));
    package.setFile("app.bin", std::vector<uint8_t>(data, data + size));
    package.setFile("raw.bin", std::vector<uint8_t>(data, data + size));
    return package.parseConfig(true);
}

}  // namespace fuzz
