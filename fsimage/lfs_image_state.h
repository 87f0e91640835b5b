// Process-wide state of the littlefs image tool and the helpers its creating, listing
// and unpacking halves share: the image buffer with its block device, the volume
// over it, and host-side odds and ends.
#pragma once

#include <cstdint>
#include <string>

#include "fsimage/lfs_image_buffer.h"
#include "fsimage/littlefs.h"

struct LfsImageState {
    std::string image_file;
    std::string dir_name;  // source of a creation, target of an unpacking
    LfsImageBuffer image;
    int block_size = 4096;
    uint32_t fs_size = 0;
    int log_level = 0;  // the program's log level when the parameters were set
    lfs_t lfs;
    lfs_config_t cfg;
    bool mounted = false;
};

LfsImageState& lfs_image_state();

// A buffer of the file-system size for an image to be made: the volume writes every
// block of it, and the bytes past the last whole block read as erased flash (0xFF).
// False, after a message, when memory runs short.
bool allocateImageBuffer();

// The block device over the image buffer: block b starts at byte b * block size.
int lfsImageRead(const lfs_config_t* c, uint32_t block, uint32_t off, void* buffer, uint32_t size);
int lfsImageProg(const lfs_config_t* c, uint32_t block, uint32_t off, const void* buffer, uint32_t size);
int lfsImageErase(const lfs_config_t* c, uint32_t block);
int lfsImageSync(const lfs_config_t* c);

void initLfsConfig();
int mountLfs();
bool ensureLfsMounted();  // prints why when the image does not mount
int unmountLfs();         // writes the volume's changes into the buffer
bool formatLfs();         // prints why when formatting fails

// A time in seconds as the C library's standard text, line end included.
std::string timeText(int64_t seconds);
// Entry names the tool can turn into image paths of their own (and, when they hold no
// control character, into host paths): not empty, not "." or "..", no "/" or NUL, at
// most 255 bytes.
bool lfsNameIsSafe(const std::string& name);

// Creating and reading, given the stored parameters; 0 for success, 1 for failure.
int doCreateLfsImage();
int doListLfsImage();
int doUnpackLfsImage();
// The listing and unpacking steps once the image buffer holds the image.
int listLoadedImage();
int unpackLoadedImage();
