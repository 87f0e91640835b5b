// Whole-block access to the flash behind a volume, through its configuration's
// callbacks, with every address checked against the geometry first.
#pragma once

#include <cstdint>
#include <vector>

#include "fsimage/lfs_config.h"

class LfsDevice {
public:
    explicit LfsDevice(const lfs_config_t& cfg) : cfg_(cfg) {}

    uint32_t block_size() const { return cfg_.block_size; }
    uint32_t block_count() const { return cfg_.block_count; }
    uint32_t prog_size() const { return cfg_.prog_size; }
    bool valid_block(uint32_t block) const { return block < cfg_.block_count; }

    // The whole block into `out` (resized to the block size).
    int read_block(uint32_t block, std::vector<uint8_t>& out) const;
    // `size` bytes from offset `off` of a block.
    int read(uint32_t block, uint32_t off, void* buffer, uint32_t size) const;
    // Programs the first `size` bytes of an erased block, rounded up to whole program
    // units taken from `data` (which holds at least that many bytes).
    int prog_block(uint32_t block, const std::vector<uint8_t>& data, uint32_t size) const;
    int erase(uint32_t block) const;
    int sync() const;

private:
    const lfs_config_t& cfg_;
};
