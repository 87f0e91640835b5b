// Configuration and result codes of our littlefs volume: the geometry of the flash
// it lives on and the four block-device callbacks through which it reaches it.
#pragma once

#include <cstdint>

// Result codes: 0 for success, else a negative code.
enum lfs_error_t {
    LFS_ERR_OK = 0,
    LFS_ERR_IO = -5,            // the block device failed
    LFS_ERR_CORRUPT = -84,      // the image does not hold a readable file system
    LFS_ERR_NOENT = -2,         // no such entry
    LFS_ERR_EXIST = -17,        // the entry exists already
    LFS_ERR_NOTDIR = -20,       // a path component is a file
    LFS_ERR_ISDIR = -21,        // a file operation on a directory
    LFS_ERR_BADF = -9,          // the handle is not open in a fitting mode
    LFS_ERR_FBIG = -27,         // the file would exceed the largest file size
    LFS_ERR_INVAL = -22,        // an invalid configuration, name or argument
    LFS_ERR_NOSPC = -28,        // the file system is full
    LFS_ERR_NOATTR = -61,       // no attribute of that type
    LFS_ERR_NAMETOOLONG = -36,  // a name beyond the name limit, or a path nested too deep
};

struct lfs_config_t;

// Block-device callbacks: byte ranges inside one block; 0 or a negative code.
using lfs_read_fn = int (*)(const lfs_config_t* c, uint32_t block, uint32_t off, void* buffer, uint32_t size);
using lfs_prog_fn = int (*)(const lfs_config_t* c, uint32_t block, uint32_t off, const void* buffer, uint32_t size);
using lfs_erase_fn = int (*)(const lfs_config_t* c, uint32_t block);
using lfs_sync_fn = int (*)(const lfs_config_t* c);

struct lfs_config_t {
    void* context = nullptr;  // for the callbacks
    lfs_read_fn read = nullptr;
    lfs_prog_fn prog = nullptr;
    lfs_erase_fn erase = nullptr;
    lfs_sync_fn sync = nullptr;
    uint32_t read_size = 0;
    uint32_t prog_size = 0;
    uint32_t block_size = 0;
    uint32_t block_count = 0;
    int32_t block_cycles = 0;  // the wear-levelling period of devices; a fresh layout needs none
    uint32_t cache_size = 0;
    uint32_t lookahead_size = 0;
    uint32_t name_max = 0;  // 0: the format's defaults (255, 2^31-1, 1022)
    uint32_t file_max = 0;
    uint32_t attr_max = 0;
};

// A short English text for a result code, e.g. "File system is full." for LFS_ERR_NOSPC.
const char* lfs_error_text(int code);
