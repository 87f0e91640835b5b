// Test frame of the ext4 tool tests: a scratch directory per test with host
// files in it, and image files formatted in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fsimage/ext4_mkfs.h"
#include "unit/support/scratch.h"

class Ext4Test : public ScratchTest {
protected:
    // Writes a host file (parents made) with the given permission bits.
    std::string write(const std::string& name, const std::string& data, unsigned mode = 0644) const;
    std::string make_dir(const std::string& name, unsigned mode = 0755) const;
    // An image file of `size` bytes formatted as `fs_type` with `block_size`.
    std::string format(const std::string& name, uint64_t size, int fs_type, uint32_t block_size) const;
    // The same, left open in `volume` for files to be added.
    std::string format(const std::string& name, uint64_t size, int fs_type, uint32_t block_size,
                       Ext4Volume& volume) const;
};

ext4_mkfs_info_t mkfs_info(uint32_t block_size);

// A command line that runs an e2fsprogs program, which live in sbin, which a user's
// search path may lack.
std::string e2fs(const std::string& program);
