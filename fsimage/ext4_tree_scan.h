// The host side of copying a directory tree into an image: which directories
// and regular files there are, and where each lands in the image.
#pragma once

#include <string>
#include <vector>

#include "app/status.h"

struct ext4_tree_t {
    std::vector<std::string> dirs;     // host paths of the directories to make
    std::vector<std::string> files;    // host paths of the regular files to copy
    std::vector<std::string> skipped;  // host paths of links, devices, sockets, FIFOs
};

// The image path of a host path: the host path from its first "/" on, so the
// data directory "rootfs" puts rootfs/etc at /etc and "./rootfs" at /rootfs/etc.
std::string ext4_image_path(const std::string& host_path);

// Walks `dir` without following symbolic links; names beginning with "." are
// passed over. A directory whose image path equals `mount_point` is not listed
// (it is there already). Both lists come back sorted in byte order, so every
// directory comes before what it holds. A directory that cannot be read fails
// the scan.
Status ext4_tool_scan_dir(const std::string& dir, const std::string& mount_point, ext4_tree_t& tree);
