/*
 * Routes each access through the configuration's callbacks only after checking it against the
 * geometry. A negative callback result is passed up as it is, and any other result becomes
 * LFS_ERR_OK.
 */
#include "fsimage/lfs_device.h"

int LfsDevice::read_block(uint32_t block, std::vector<uint8_t>& out) const
{
    out.resize(cfg_.block_size);
    return read(block, 0, out.data(), cfg_.block_size);
}

int LfsDevice::read(uint32_t block, uint32_t off, void* buffer, uint32_t size) const
{
    // Tests size against block_size - off only after off <= block_size holds, so the sum off +
    // size can never wrap around. Bad addresses come from image data, hence CORRUPT.
    if (!valid_block(block) || off > cfg_.block_size || size > cfg_.block_size - off) return LFS_ERR_CORRUPT;
    int rc = cfg_.read(&cfg_, block, off, buffer, size);
    return rc < 0 ? rc : LFS_ERR_OK;
}

int LfsDevice::prog_block(uint32_t block, const std::vector<uint8_t>& data, uint32_t size) const
{
    const uint32_t unit = cfg_.prog_size;
    // prog_size must be nonzero. With a unit of 16, a size of 20 programs 32 bytes, and data must
    // hold that many.
    const uint32_t rounded = (size + unit - 1) / unit * unit;
    if (!valid_block(block) || rounded > cfg_.block_size || rounded > data.size()) return LFS_ERR_INVAL;
    // A zero-byte program never reaches the callback.
    if (rounded == 0) return LFS_ERR_OK;
    int rc = cfg_.prog(&cfg_, block, 0, data.data(), rounded);
    return rc < 0 ? rc : LFS_ERR_OK;
}

int LfsDevice::erase(uint32_t block) const
{
    if (!valid_block(block)) return LFS_ERR_INVAL;
    int rc = cfg_.erase(&cfg_, block);
    return rc < 0 ? rc : LFS_ERR_OK;
}

int LfsDevice::sync() const
{
    int rc = cfg_.sync(&cfg_);
    return rc < 0 ? rc : LFS_ERR_OK;
}
