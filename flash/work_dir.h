// A private directory for the files a debugger run hands to the debugger (the
// driver image, the transfer buffer's contents): mode 0700 under $TMPDIR (or /tmp),
// files created exclusively and never through a link, everything removed when the
// object goes, or when SIGINT, SIGTERM or SIGHUP ends the run (the flash contents
// read so far must not stay behind). No fixed names in a shared directory, so
// another user cannot substitute a file or make the tool write through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/interrupt_cleanup.h"
#include "app/status.h"

constexpr int kWorkDirFailed = -1;

class WorkDir {
public:
    WorkDir() = default;
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    Status create();
    // Creates `name` in the directory (it must not exist) and returns its path.
    Status createFile(const std::string& name, std::string* path);
    // Replaces the contents of a file made by createFile.
    Status rewrite(const std::string& path, const uint8_t* data, size_t size);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
    // The directory and its files, named for the signals until the destructor has
    // removed them itself.
    std::vector<std::unique_ptr<RemoveOnInterrupt>> guards_;
};
