// Order in which the pieces of the new image are rebuilt in place, and the entries
// that rebuild them. A piece built from old bytes lying in another piece must be
// written before that piece is overwritten; entries group consecutive pieces of
// that order within the RAM budget, each computed against the working copy as the
// device will hold it at that moment.
#pragma once

#include <cstdint>
#include <vector>

#include "diffengine/suffix_match.h"

struct diff_images_t;
struct diff_settings_t;
struct que_t;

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

// Builds the piece reference table (match collection and ordering unless in
// compression-only mode); null on failure.
lcs_t* diff_lcs_build(diff_images_t* img, diff_settings_t* set);
int lcs_Init(lcs_t* lcs, uint64_t flash_buf, int64_t max_len, int64_t new_len);
int lcs_add_match(lcs_t* lcs, const match_report_t& m);
void lcs_order(lcs_t* lcs);
void lcs_free(lcs_t* lcs);

// Plans, encodes and compresses every entry into the queue. 0, -1 or 11.
int diff_build_entries(diff_images_t* img, diff_settings_t* set, lcs_t* lcs, que_t* que);
uint64_t diff_round_count(const que_t& que, const diff_settings_t& set);
