/*
 * Implements a littlefs block device over the image buffer of one process-wide LfsImageState, and
 * the mount, unmount and format steps built on it. initLfsConfig stores that state as the config's
 * context, so the read, prog and erase callbacks reach the buffer through it and map block b to
 * byte b times the block size, checked against both the block and the buffer. Prog and erase fail
 * with LFS_ERR_IO when the buffer gives no writable pointer. The `mounted` flag is shared:
 * ensureLfsMounted mounts at most once, and unmountLfs and formatLfs clear it.
 */
#include "fsimage/lfs_image_state.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/terminal_text.h"
#include "fsimage/lfs_disk.h"

LfsImageState& lfs_image_state()
{
    static LfsImageState state;
    return state;
}

namespace {

// Where a byte range of a block starts in the image, or -1 when it is not inside it.
int64_t offset_of(const lfs_config_t* c, uint32_t block, uint32_t off, uint32_t size)
{
    const LfsImageState& s = *static_cast<const LfsImageState*>(c->context);
    const uint64_t at = static_cast<uint64_t>(block) * c->block_size + off;
    // Sums are taken in 64 bits, so they cannot wrap. With 4096-byte blocks, offset 4064 and size
    // 64 end at 4128, past the block, so the result is -1 even when the buffer is larger.
    if (off + static_cast<uint64_t>(size) > c->block_size || at + size > s.image.size()) return -1;
    return static_cast<int64_t>(at);
}

// A writable byte range of the image; null when it is not inside it or the image is
// only read.
uint8_t* writable_at(const lfs_config_t* c, uint32_t block, uint32_t off, uint32_t size)
{
    const LfsImageState& s = *static_cast<const LfsImageState*>(c->context);
    const int64_t at = offset_of(c, block, off, size);
    // A null result makes prog and erase report LFS_ERR_IO, whether the range is out of bounds or
    // the buffer is read-only.
    return at < 0 || s.image.writable() == nullptr ? nullptr : s.image.writable() + at;
}

}  // namespace

int lfsImageRead(const lfs_config_t* c, uint32_t block, uint32_t off, void* buffer, uint32_t size)
{
    const int64_t at = offset_of(c, block, off, size);
    if (at < 0) return LFS_ERR_IO;
    // Reads need only the readable data, so a mounted image can be listed or unpacked without
    // being writable.
    memcpy(buffer, static_cast<const LfsImageState*>(c->context)->image.data() + at, size);
    return 0;
}

int lfsImageProg(const lfs_config_t* c, uint32_t block, uint32_t off, const void* buffer, uint32_t size)
{
    uint8_t* at = writable_at(c, block, off, size);
    if (at == nullptr) return LFS_ERR_IO;
    memcpy(at, buffer, size);
    return 0;
}

// Erased NOR flash reads 0xFF; drivers rely on it to tell written bytes from free ones.
int lfsImageErase(const lfs_config_t* c, uint32_t block)
{
    uint8_t* at = writable_at(c, block, 0, c->block_size);
    if (at == nullptr) return LFS_ERR_IO;
    memset(at, 0xFF, c->block_size);
    return 0;
}

// Prog and erase already copy into the buffer, so there is nothing left to flush.
int lfsImageSync(const lfs_config_t*)
{
    return 0;
}

bool allocateImageBuffer()
{
    LfsImageState& s = lfs_image_state();
    if (!s.image.allocate(s.fs_size)) {
        fprintf(stderr, "error: not enough memory for an image of %u bytes\n", s.fs_size);
        return false;
    }
    // With a size of 10000 and 4096-byte blocks, blocks_end is 8192, so only the last 1808 bytes
    // are set here.
    const size_t blocks_end = static_cast<size_t>(s.fs_size / s.block_size) * static_cast<size_t>(s.block_size);
    memset(s.image.writable() + blocks_end, 0xFF, s.fs_size - blocks_end);
    return true;
}

void initLfsConfig()
{
    LfsImageState& s = lfs_image_state();
    // Resetting the config first zeroes every field not assigned below.
    s.cfg = lfs_config_t();
    s.cfg.context = &s;
    s.cfg.read = lfsImageRead;
    s.cfg.prog = lfsImageProg;
    s.cfg.erase = lfsImageErase;
    s.cfg.sync = lfsImageSync;
    s.cfg.read_size = 64;
    s.cfg.prog_size = 64;
    s.cfg.block_size = static_cast<uint32_t>(s.block_size);
    // The division truncates, so in the example above the volume spans 2 blocks and the tail is
    // never addressed.
    s.cfg.block_count = s.fs_size / static_cast<uint32_t>(s.block_size);
    s.cfg.block_cycles = 16;
    s.cfg.cache_size = 64;
    s.cfg.lookahead_size = 64;
}

int mountLfs()
{
    LfsImageState& s = lfs_image_state();
    initLfsConfig();
    // The flag is set only on success, so a failed mount leaves nothing for unmountLfs to undo.
    s.mounted = lfs_mount(&s.lfs, &s.cfg) == 0;
    return s.mounted ? 0 : -1;
}

// The reasons and warnings of a mount may hold names from the image.
bool ensureLfsMounted()
{
    LfsImageState& s = lfs_image_state();
    // A second call returns here, so mount warnings are printed once.
    if (s.mounted) return true;
    if (mountLfs() != 0) {
        fprintf(stderr, "error: can't mount image: %s\n", shown_text(s.lfs.reason).c_str());
        return false;
    }
    for (const std::string& warning : s.lfs.warnings) fprintf(stderr, "warning: %s\n", shown_text(warning).c_str());
    return true;
}

int unmountLfs()
{
    LfsImageState& s = lfs_image_state();
    if (!s.mounted) return 0;
    // The flag is cleared before lfs_unmount runs, so a failing unmount is never retried.
    s.mounted = false;
    return lfs_unmount(&s.lfs);
}

bool formatLfs()
{
    LfsImageState& s = lfs_image_state();
    unmountLfs();
    initLfsConfig();
    if (lfs_format(&s.lfs, &s.cfg) != 0) {
        fprintf(stderr, "error: can't format image: %s\n", s.lfs.reason.c_str());
        return false;
    }
    return ensureLfsMounted();
}

std::string timeText(int64_t seconds)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    char text[64];
    // When time_t cannot hold the value, or localtime_r fails, the bare number is printed instead.
    // In a UTC zone, 0 gives "Thu Jan  1 00:00:00 1970", since %3d pads the day.
    if (static_cast<int64_t>(t) != seconds || localtime_r(&t, &local) == nullptr) {
        snprintf(text, sizeof(text), "%lld\n", static_cast<long long>(seconds));
    } else {
        snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", days[local.tm_wday % 7],
                 months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 1900LL + local.tm_year);
    }
    return text;
}

bool lfsNameIsSafe(const std::string& name)
{
    return !name.empty() && name.size() <= LFS_DEFAULT_NAME_MAX && name != "." && name != ".." &&
           name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
