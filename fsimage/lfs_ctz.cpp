/*
 * Computes the layout of CTZ skip-lists and walks, reads and writes them through an LfsDevice. The
 * arithmetic helpers share one model, in which block 0 has no pointers and block i has ctz(i) + 1
 * of them. lfs_ctz_read takes its block order from lfs_ctz_walk, which follows only pointer 0 back
 * from the head. lfs_ctz_write takes the caller's blocks in file order and puts each block's back
 * pointers in front of its data, so the last block given becomes the head.
 */
#include "fsimage/lfs_ctz.h"

#include <algorithm>
#include <cstring>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"

namespace {

// Each pass clears the lowest set bit, so the loop runs once per set bit.
uint32_t popcount(uint64_t v)
{
    uint32_t n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// Gives 0 for v == 0; lfs_ctz_pointer_count never passes 0 here.
uint32_t trailing_zeros(uint64_t v)
{
    uint32_t n = 0;
    for (; v && !(v & 1); v >>= 1) ++n;
    return n;
}

}  // namespace

uint32_t lfs_ctz_pointer_count(uint64_t index)
{
    // Index 4 has two trailing zeros, so it gets 3 pointers, naming blocks 3, 2 and 0.
    return index == 0 ? 0 : trailing_zeros(index) + 1;
}

uint64_t lfs_ctz_capacity(uint32_t block_size, uint64_t blocks)
{
    if (blocks == 0) return 0;
    // A list of n blocks stores one pointer for each of blocks 1..n-1 plus ctz of each, 2(n-1) -
    // popcount(n-1) words in all. For block_size 512 and 3 blocks that is 3 words, so 1536 - 12 =
    // 1524 bytes.
    return blocks * block_size - 4 * (2 * (blocks - 1) - popcount(blocks - 1));
}

uint64_t lfs_ctz_blocks(uint32_t block_size, uint64_t size)
{
    // Every block holds between block_size - 8 (on average) and block_size bytes.
    uint64_t lo = (size + block_size - 1) / block_size;
    // Needs block_size > 8. The search then finds the smallest count whose capacity reaches size;
    // for block_size 512 and size 1000 it returns 2, since capacity(2) = 1020. Size 0 gives 0.
    uint64_t hi = size / (block_size - 8) + 2;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (lfs_ctz_capacity(block_size, mid) >= size) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

uint64_t lfs_ctz_index(uint32_t block_size, uint64_t pos, uint32_t* offset)
{
    // Every block but the first holds block_size - 8 bytes on average; the pointers
    // before `pos` correct the estimate.
    const uint64_t width = block_size - 8;
    uint64_t index = pos / width;
    // For block_size 512 and pos 600, the first estimate is 1, and (600 - 8) / 504 is still 1.
    if (index > 0) index = (pos - 4 * (popcount(index - 1) + 2)) / width;
    *offset = static_cast<uint32_t>(pos - width * index - 4 * popcount(index));
    return index;
}

int lfs_ctz_walk(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint32_t>& blocks)
{
    blocks.clear();
    const uint64_t count = lfs_ctz_blocks(dev.block_size(), size);
    if (count == 0) return LFS_ERR_OK;
    // Bounds the vector below before any pointer is read, so a huge size in an entry cannot cause
    // a huge allocation.
    if (count > dev.block_count()) return LFS_ERR_CORRUPT;
    if (!dev.valid_block(head)) return LFS_ERR_CORRUPT;

    // Pointer 0 of each block leads to the one before it.
    blocks.resize(static_cast<size_t>(count));
    blocks.back() = head;
    for (size_t i = blocks.size() - 1; i > 0; --i) {
        uint8_t word[4];
        int rc = dev.read(blocks[i], 0, word, sizeof(word));
        if (rc < 0) return rc;
        // Every pointer is checked against the geometry before it is used as the next block to
        // read.
        blocks[i - 1] = ByteCursor(word, sizeof(word)).u32le();
        if (!dev.valid_block(blocks[i - 1])) return LFS_ERR_CORRUPT;
    }
    return LFS_ERR_OK;
}

int lfs_ctz_read(const LfsDevice& dev, uint32_t head, uint32_t size, std::vector<uint8_t>& out)
{
    out.clear();
    std::vector<uint32_t> blocks;
    int rc = lfs_ctz_walk(dev, head, size, blocks);
    if (rc < 0) return rc;

    std::vector<uint8_t> buf;
    out.reserve(size);
    for (size_t i = 0; i < blocks.size(); ++i) {
        rc = dev.read_block(blocks[i], buf);
        if (rc < 0) return rc;
        ByteCursor cur(buf);
        // Block i's data begins after its pointers; the last block takes only the bytes still
        // missing from size.
        cur.skip(4 * lfs_ctz_pointer_count(i));
        const size_t take = std::min<size_t>(cur.remaining(), size - out.size());
        const uint8_t* bytes = cur.take(take);
        if (!cur.ok()) return LFS_ERR_CORRUPT;
        out.insert(out.end(), bytes, bytes + take);
    }
    return LFS_ERR_OK;
}

int lfs_ctz_write(const LfsDevice& dev, const std::vector<uint32_t>& blocks, uint64_t size,
                  const LfsContentFeed& feed)
{
    const uint32_t bs = dev.block_size();
    const uint32_t unit = dev.prog_size();
    std::vector<uint8_t> buf(bs);
    uint64_t done = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        int rc = dev.erase(blocks[i]);
        if (rc < 0) return rc;
        const uint32_t pointers = lfs_ctz_pointer_count(i);
        // Since k < ctz(i) + 1, 2^k divides i, so i - 2^k never goes below 0. For i = 4 this
        // writes blocks 3, 2 and 0.
        for (uint32_t k = 0; k < pointers; ++k) put_le32(&buf[4 * k], blocks[i - (size_t(1) << k)]);
        const uint32_t start = 4 * pointers;
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(bs - start, size - done));
        if (take) {
            // The feed is not called for blocks that get no data, for example blocks beyond what
            // size needs.
            rc = feed(&buf[start], take);
            if (rc < 0) return rc;
        }
        done += take;
        // What follows the data in its last program unit stays as erased.
        const uint32_t end = start + take;
        // The read-back fills the padding with the freshly erased block's own bytes, so the
        // programmed unit leaves them as they were.
        const uint32_t rounded = (end + unit - 1) / unit * unit;
        if (rounded > end) {
            rc = dev.read(blocks[i], end, &buf[end], rounded - end);
            if (rc < 0) return rc;
        }
        rc = dev.prog_block(blocks[i], buf, end);
        if (rc < 0) return rc;
    }
    // Too few blocks for size leaves done short, and the call then fails with LFS_ERR_INVAL.
    return done == size ? LFS_ERR_OK : LFS_ERR_INVAL;
}
