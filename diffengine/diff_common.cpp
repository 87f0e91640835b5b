/*
 * Sector-size test and the 2.2-times RAM rule, with the piece count derived from it.
 */
#include "diffengine/diff_common.h"

bool diff_is_sector_size(uint64_t s)
{
    if (s < 128 || s % 128 != 0) return false;
    uint64_t k = s / 128;
    // k & (k - 1) is zero only when k is a power of two: 512 gives k = 4 and passes, 384 gives k =
    // 3 and fails.
    return (k & (k - 1)) == 0;
}

uint64_t diff_ram_need(uint64_t len)
{
    return static_cast<uint64_t>(static_cast<double>(len) * 2.2);
}

int diff_fits_ram(uint64_t len, uint64_t ram)
{
    return diff_ram_need(len) > ram ? -1 : 0;
}

piece_ram_t get_piece_max_ram_buf(uint64_t ram, uint64_t flash_buf)
{
    uint64_t per_piece = diff_ram_need(flash_buf);
    if (ram < 1024 || per_piece == 0) return piece_ram_t{0, 0};
    return piece_ram_t{(ram - 1024) / per_piece, (ram - 1024) % per_piece};
}
