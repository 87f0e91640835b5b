// Files larger than their inline limit are CTZ skip-lists: blocks 0, 1, 2 ... in file
// order, block i (i >= 1) starting with ctz(i) + 1 little-endian pointers, pointer k
// naming block i - 2^k; the file's entry names the last block (the head).
#pragma once

#include <cstdint>
#include <vector>

#include "fsimage/lfs_device.h"

// Pointers at the start of block i.
uint32_t lfs_ctz_pointer_count(uint64_t index);
// Data bytes blocks 0..n-1 hold together.
uint64_t lfs_ctz_capacity(uint32_t block_size, uint64_t blocks);
// Blocks a file of `size` bytes takes (0 for an empty file).
uint64_t lfs_ctz_blocks(uint32_t block_size, uint64_t size);

// The blocks of a file of `size` bytes whose last block is `head`, in file order, as
// pointer 0 of each block leads back from the head. LFS_ERR_CORRUPT when the list
// leaves the device or needs more blocks than the device has.
int lfs_ctz_walk(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint32_t>& blocks);

// Reads a file of `size` bytes whose last block is `head` (the list as lfs_ctz_walk
// finds it).
int lfs_ctz_read(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint8_t>& out);

// Writes `data` as a list into the erased blocks `blocks` (one per list block, as
// many as lfs_ctz_blocks gives); the head is the last of them.
int lfs_ctz_write(const LfsDevice& dev, const std::vector<uint32_t>& blocks, const std::vector<uint8_t>& data);
