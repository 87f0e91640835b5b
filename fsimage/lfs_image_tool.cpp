/*
 * Turns the option texts of the lfs command, or image bytes already in memory, into the shared
 * LfsImageState, then starts creating, listing or unpacking. setLfsImageParams checks and stores
 * the image name, block size and file-system size. The file entry points then hand over to the do
 * functions, which load the image file. The byte entry points instead point the image buffer at
 * the caller's vector and call the listing or unpacking steps directly. The state outlives each
 * call, so a value a call does not set is kept from the previous call.
 */
#include "fsimage/lfs_image_tool.h"

#include <cctype>
#include <cstdio>

#include "app/common.h"
#include "app/console.h"
#include "fsimage/lfs_image_state.h"

namespace {

// The leading decimal number of a text, 0 without one; values past int saturate.
int leading_decimal(const std::string& text)
{
    long long value = 0;
    // Digits are read up to the first non-digit, so "4096k" gives 4096, while "" or "k" gives 0,
    // which usable_block_size then rejects.
    for (size_t i = 0; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps value from overflowing: "99999999999" gives 2147483647,
        // which is not a multiple of 64.
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(value);
}

// Block sizes the format and its drivers serve with the tool's 64-byte units.
bool usable_block_size(int block_size)
{
    // For example, 4096 and 192 pass, 64 is too small, and 100 is not a multiple of 64.
    return block_size >= 128 && block_size % 64 == 0;
}

}  // namespace

int setLfsImageParams(const std::string& image, const std::string& block, const std::string&,
                      const std::string&, const std::string& size, const std::string&, const std::string&,
                      const std::string&)
{
    LfsImageState& s = lfs_image_state();
    s.log_level = g_log_level;
    if (image.empty()) {
        fprintf(stderr, "error: no image file given\n");
        return -1;
    }
    // The name is stored before the size checks, so a call that fails later still replaces it.
    s.image_file = image;
    if (size.empty()) {
        fprintf(stderr, "error: no file system size given\n");
        return -1;
    }
    uint64_t fs_size = 0;
    if (!ParseNumber(size, &fs_size) || fs_size > 0xFFFFFFFFu) {
        fprintf(stderr, "error: invalid file system size '%s'\n", size.c_str());
        return -1;
    }
    // An empty block text keeps whatever block size the state holds, which is 4096 before any call
    // sets it.
    if (!block.empty()) s.block_size = leading_decimal(block);
    if (!usable_block_size(s.block_size)) {
        fprintf(stderr, "error: block size %d is not a multiple of 64 of at least 128\n", s.block_size);
        return -1;
    }
    // The division is done in 64 bits. A size of 8192 with 4096-byte blocks gives two blocks and
    // passes, while 8191 gives one and fails.
    if (fs_size / static_cast<uint32_t>(s.block_size) < 2) {
        fprintf(stderr, "error: file system size %s holds fewer than two blocks of %d bytes\n", size.c_str(),
                s.block_size);
        return -1;
    }
    // The size is stored only after every check passes.
    s.fs_size = static_cast<uint32_t>(fs_size);
    return 0;
}

namespace {

// The parameters and the directory of a creation or an unpacking.
bool set_params_and_dir(const std::string& image, const std::string& dir, const std::string& block,
                        const std::string& page, const std::string& read, const std::string& size,
                        const std::string& cache, const std::string& cycles, const std::string& lookahead)
{
    if (setLfsImageParams(image, block, page, read, size, cache, cycles, lookahead) != 0) return false;
    lfs_image_state().dir_name = dir;
    return true;
}

}  // namespace

bool CreateLfsImage(const std::string& image, const std::string& dir, const std::string& block,
                    const std::string& page, const std::string& read, const std::string& size,
                    const std::string& cache, const std::string& cycles, const std::string& lookahead)
{
    return set_params_and_dir(image, dir, block, page, read, size, cache, cycles, lookahead) &&
           doCreateLfsImage() == 0;
}

bool UnpackLfsImage(const std::string& image, const std::string& dir, const std::string& block,
                    const std::string& page, const std::string& read, const std::string& size,
                    const std::string& cache, const std::string& cycles, const std::string& lookahead)
{
    return set_params_and_dir(image, dir, block, page, read, size, cache, cycles, lookahead) &&
           doUnpackLfsImage() == 0;
}

bool ListLfsImage(const std::string& image, const std::string& block, const std::string& page,
                  const std::string& read, const std::string& size, const std::string& cache,
                  const std::string& cycles, const std::string& lookahead)
{
    // A listing has no directory, so dir_name is left as it was.
    if (setLfsImageParams(image, block, page, read, size, cache, cycles, lookahead) != 0) return false;
    return doListLfsImage() == 0;
}

namespace {

// Lets the tool read image bytes in memory as it reads an image file, where they lie.
bool take_image_bytes(const std::vector<uint8_t>& image, uint32_t block_size)
{
    LfsImageState& s = lfs_image_state();
    s.log_level = g_log_level;
    // The block-size test comes first, so the division below never divides by zero.
    if (!usable_block_size(static_cast<int>(block_size)) || image.size() > 0xFFFFFFFFu ||
        image.size() / block_size < 2) {
        return false;
    }
    s.block_size = static_cast<int>(block_size);
    s.fs_size = static_cast<uint32_t>(image.size());
    // The buffer reads the vector's bytes where they lie, so the vector must stay alive through
    // the listing or unpacking that follows.
    s.image.view(image.data(), image.size());
    return true;
}

}  // namespace

bool ListLfsImageBytes(const std::vector<uint8_t>& image, uint32_t block_size)
{
    return take_image_bytes(image, block_size) && listLoadedImage() == 0;
}

bool UnpackLfsImageBytes(const std::vector<uint8_t>& image, uint32_t block_size, const std::string& dir)
{
    if (!take_image_bytes(image, block_size)) return false;
    // The directory is set only once the bytes are accepted, just before unpacking reads it.
    lfs_image_state().dir_name = dir;
    return unpackLoadedImage() == 0;
}
