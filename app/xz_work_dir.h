// The private directory the .xz codec's working files live in, made on first use. The
// codec keeps its output files while the log level is raised (-d); the directory is
// then kept and named, else removed once empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class XzWorkDir {
public:
    // The directory is "$TMPDIR/<prefix>XXXXXX" (or under /tmp).
    explicit XzWorkDir(std::string prefix) : prefix_(std::move(prefix)) {}
    XzWorkDir(const XzWorkDir&) = delete;
    XzWorkDir& operator=(const XzWorkDir&) = delete;
    ~XzWorkDir();

    static bool keep();

    // The directory, or null (with a message) when it can't be made.
    const char* get();

    // The .xz compression of `len` bytes into `out` (sized from liblzma's bound, then to
    // the result), through working files named after `name`, which must be a plain file
    // name. False when the directory can't be made or the codec fails.
    bool compress(int preset, const std::string& name, const uint8_t* in, size_t len, std::vector<uint8_t>& out);

private:
    std::string prefix_;
    std::string dir_;
};
