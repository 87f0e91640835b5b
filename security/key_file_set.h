// The key files of one run, each read once: whole, through the bounded read of
// app/key_file.h, the first time something asks for it. A file looked for before it is
// loaded, or named twice (one key as image key and as root key), is still opened once,
// and what was looked at is what is loaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/bytes.h"
#include "app/key_file.h"
#include "app/status.h"

// One key file as the run read it.
struct key_file_t {
    std::string path;
    bool exists = false;  // the name leads to a file, as file_exists sees it
    Status read;          // refused with the line read_key_file gives
    Bytes bytes;          // the whole file, when `read` succeeded

    // Refused as read_key_file(path, ..., max_len) refuses the file; `max_len` is at most
    // kMaxKeyFileBytes, the bound it was read under.
    Status within(uint32_t max_len) const;
};

class KeyFileSet {
public:
    // The file at `path`, read when it is first asked for.
    const key_file_t& file(const std::string& path);
    bool exists(const std::string& path) { return file(path).exists; }

private:
    std::map<std::string, key_file_t> m_files;
};
