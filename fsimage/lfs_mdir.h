// Reading one metadata pair: choosing its current block, checking its commits and
// replaying their tags into the pair's list of entries, its tail and its share of
// the global state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fsimage/lfs_device.h"
#include "fsimage/lfs_disk.h"

// One entry of a metadata pair as its valid commits leave it (the latest tag of each
// kind wins).
struct lfs_mdir_entry_t {
    uint32_t name_type = 0;  // 0: no name (not shown)
    std::string name;
    uint32_t struct_type = 0;  // 0: no struct
    std::vector<uint8_t> struct_data;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> attrs;
};

struct lfs_mdir_t {
    uint32_t pair[2] = {LFS_BLOCK_NULL, LFS_BLOCK_NULL};
    uint32_t current = LFS_BLOCK_NULL;  // the block of the pair it was read from
    uint32_t rev = 0;
    std::vector<lfs_mdir_entry_t> entries;
    bool has_tail = false;
    bool split = false;  // the tail is a hard tail: the directory goes on there
    uint32_t tail[2] = {0, 0};
    uint8_t gstate[12] = {};  // this pair's delta of the global state
};

// Replays every valid commit of one block into `out` (entries, tail, gstate). False
// when the block holds no valid commit.
bool lfs_mdir_parse_block(const std::vector<uint8_t>& block, lfs_mdir_t& out);

// Reads the pair {a, b}: the block with the newer revision if it holds a valid commit,
// else the other. LFS_ERR_CORRUPT when neither does or a block is off the device.
int lfs_mdir_fetch(const LfsDevice& dev, uint32_t a, uint32_t b, lfs_mdir_t& out);
