// The piece reference table: for every piece position of the flash area, which
// pieces of the new image are built from its old bytes. The match search fills it;
// lcs_order turns it into the order in which the pieces are rebuilt in place, so
// that a piece's old bytes are read before that piece is overwritten.
#pragma once

#include <cstdint>
#include <vector>

#include "diffengine/suffix_order.h"

// One new piece that reads `count` old bytes from the piece of the record holding it.
struct lcs_sub_t {
    int32_t reader;
    int32_t count;
};

// One piece position of the flash area; its readers are kept in ascending order.
struct lcs_piece_t {
    int32_t piece;
    int32_t offset;
    std::vector<lcs_sub_t> readers;
};

struct lcs_t {
    std::vector<lcs_piece_t> rec;   // in rebuild order once ordered
    int32_t rec_num = 0;            // ceil(max(old, new) / flash_buf)
    int32_t new_pieces = 0;         // ceil(new / flash_buf)
    uint64_t flash_buf = 0;
    suffix_index_t index;           // sorted suffixes of the working copy
};

// What one block of the match scan tells the table.
struct match_report_t {
    int64_t lenf;          // add length
    int64_t old_pos;       // where it starts in the old image
    uint64_t piece_size;   // flash_buf
    int64_t piece_offset;  // of the piece being searched, in the new image
    int64_t old_len;
};

int lcs_Init(lcs_t* lcs, uint64_t flash_buf, int64_t max_len, int64_t new_len);
int lcs_add_match(lcs_t* lcs, const match_report_t& m);
void lcs_order(lcs_t* lcs);
void lcs_free(lcs_t* lcs);
