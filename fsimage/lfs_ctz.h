// Files larger than their inline limit are CTZ skip-lists: blocks 0, 1, 2 ... in file
// order, block i (i >= 1) starting with ctz(i) + 1 little-endian pointers, pointer k
// naming block i - 2^k; the file's entry names the last block (the head).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fsimage/lfs_device.h"

// Pointers at the start of block i.
uint32_t lfs_ctz_pointer_count(uint64_t index);
// Data bytes blocks 0..n-1 hold together.
uint64_t lfs_ctz_capacity(uint32_t block_size, uint64_t blocks);
// Blocks a file of `size` bytes takes (0 for an empty file).
uint64_t lfs_ctz_blocks(uint32_t block_size, uint64_t size);
// The block index holding byte `pos` of a file, and the byte's offset in that block
// (past the block's pointers).
uint64_t lfs_ctz_index(uint32_t block_size, uint64_t pos, uint32_t* offset);

// The blocks of a file of `size` bytes whose last block is `head`, in file order, as
// pointer 0 of each block leads back from the head. LFS_ERR_CORRUPT when the list
// leaves the device or needs more blocks than the device has.
int lfs_ctz_walk(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint32_t>& blocks);

// Reads a file of `size` bytes whose last block is `head` (the list as lfs_ctz_walk
// finds it).
int lfs_ctz_read(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint8_t>& out);

// The next `size` bytes of a file's contents into `buffer`; 0 or a negative code.
using LfsContentFeed = std::function<int(uint8_t* buffer, size_t size)>;

// Erases the blocks `blocks` (one per list block, as many as lfs_ctz_blocks gives for
// `size`) and writes a file of `size` bytes into them as a list, its bytes taken in
// order from `feed`; the head is the last of them.
int lfs_ctz_write(const LfsDevice& dev, const std::vector<uint32_t>& blocks, uint64_t size,
                  const LfsContentFeed& feed);
