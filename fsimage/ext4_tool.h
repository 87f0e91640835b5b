// The ext4 command's steps on an image file, each printing the command's own
// plain lines and reporting done or failed: mount and unmount (with journal
// replay into a private copy), listing one directory, and copying a host directory
// tree in.
#pragma once

#include <string>
#include <vector>

#include "fsimage/ext4_volume.h"

// Image paths are seen through the mount point (which begins and ends with
// "/"): an image path under it names the file-system path below it, anything
// else names nothing. False when the path is not under the mount point.
bool ext4_fs_path(const std::string& image_path, const std::string& mount_point, std::string& fs_path);

// Opens an existing image for listing (read-only, no bitmap read). An image whose
// journal needs recovery is never written: a line says so, e2fsck replays the journal
// into a private copy, and the copy is opened instead. With `print` the mount point is
// shown; with `verbose` the output of e2fsck too (it is always shown when the replay
// fails).
bool ext4_tool_mount(Ext4Volume& volume, const std::string& image, const std::string& mount_point, bool print,
                     bool verbose);
bool ext4_tool_umount(Ext4Volume& volume);

// "ls <path>" and one line per entry with its type tag, in on-disk order; control
// characters in names are shown escaped.
bool ext4_tool_ls(Ext4Volume& volume, const std::string& path, const std::string& mount_point);

// One directory or regular file of the host tree and its place in the image.
struct ext4_copy_t {
    std::string host;     // its host path
    std::string image;    // its image path, as the command's lines name it
    std::string fs_path;  // the file-system path below the mount point
};

// Everything copying a host tree does, settled before the image is touched.
struct ext4_copy_plan_t {
    std::vector<ext4_copy_t> dirs;   // parents before children
    std::vector<ext4_copy_t> files;
};

// Checks every input of copying `data_dir` in: the mount point, every directory of
// the tree readable, every directory and file under the mount point, every file
// readable. False after the line that says what is wrong.
bool ext4_tool_plan_copy(const std::string& data_dir, const std::string& mount_point, ext4_copy_plan_t& plan);

// Makes the directories and copies the files of the plan; a file that cannot be
// copied whole is taken out again and ends the add.
bool ext4_tool_add_files(Ext4Volume& volume, const ext4_copy_plan_t& plan, bool print);
