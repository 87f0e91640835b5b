// Files and folders of the host: whether a path is there, making folders, and reading
// a whole file (or its first bytes) into memory. Every command reaches the host's
// files through these rather than through a reader of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file or a directory is there (links followed); false for an empty path.
bool file_exists(const std::string& path);
// Everything before the last component; "" when the path has no folder part.
std::string parent_folder(const std::string& path);
// Creates the folder with its missing levels; true when it exists as a folder after.
bool make_folders(const std::string& path);

// A directory is there (links followed), whether or not it can be listed: a folder the
// tool only needs to reach into, such as a toolchain's.
bool is_directory(const std::string& path);
// The path opens as a directory.
bool isDirExists(const std::string& path);
// Creates one directory with mode 0755. False when it exists already, and after a
// failure, which "Can not create directory!!!" reports on standard error.
bool createDir(const std::string& path);

// A regular file is there (links followed).
bool is_regular_file(const std::string& path);
// Whole file in binary; false when it cannot be opened, is not a regular file, or reads short.
bool ReadFileToVector(const std::string& path, std::vector<uint8_t>& out);
// Reads at most `size` bytes from the start of the file (a few retries when a read
// fails); the count read, 0 when the file cannot be opened. No NUL is added.
size_t read_file_to_buf(const char* path, uint8_t* buf, size_t size);
