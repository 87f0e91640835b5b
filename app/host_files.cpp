/*
 * Wraps std::filesystem, stat, opendir and stdio to report whether a path is a file or folder, to
 * create folders, and to read a file into memory. The std::filesystem calls that touch the disk
 * take an error_code, so their failures come back as false rather than as exceptions.
 */
#include "app/host_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::string parent_folder(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

bool make_folders(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // Success is judged by the folder being there afterwards, so a folder that already existed
    // also yields true.
    return is_directory(path);
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirExists(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

bool createDir(const std::string& path)
{
    // An existing directory returns false before mkdir is tried, and mkdir makes one level only,
    // so a missing parent fails.
    if (isDirExists(path)) return false;
    if (mkdir(path.c_str(), 0755) != 0) {
        fprintf(stderr, "Can not create directory!!!\n");
        return false;
    }
    return true;
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadFileToVector(const std::string& path, std::vector<uint8_t>& out)
{
    if (!is_regular_file(path)) return false;
    // Opened at the end so that tellg gives the size. out is swapped only after a full read, so it
    // stays untouched on any failure.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) return false;
    out.swap(data);
    return true;
}

size_t read_file_to_buf(const char* path, uint8_t* buf, size_t size)
{
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    size_t total = 0;
    int retries = 3;
    while (total < size) {
        size_t n = fread(buf + total, 1, size - total, f);
        total += n;
        if (n > 0) continue;
        // End of file stops the loop. A read error is cleared and retried, and the third error
        // gives up. A 4-byte file asked for 10 bytes returns 4.
        if (feof(f) || !ferror(f) || --retries <= 0) break;
        clearerr(f);
    }
    fclose(f);
    return total;
}
