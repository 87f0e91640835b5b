// Where bytes of the new image already occur in the old image (the generator's
// working copy), found with a suffix array and bsdiff's approximate-match scan,
// and the difference record sets made from it.
#pragma once

#include <cstdint>
#include <vector>

#include "diffengine/piece_table.h"
#include "diffengine/suffix_order.h"

// Longest common prefix of the new bytes with a suffix of the old image, found by
// bisection of the sorted suffixes; its old position goes to *pos.
int64_t suffix_search(const suffix_index_t& idx, const uint8_t* nw, int64_t m, int64_t* pos);

// Scans one piece of the new image against the old image, reporting every block
// with an add length to the table (when given) and adding the add lengths to
// *matched. 0 or -1.
int collect_piece_matches(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* piece,
                          int64_t piece_offset, int64_t piece_len, lcs_t* table, uint64_t piece_size,
                          int64_t* matched);

// Writes the difference record set that turns the old image into nw[0, len) into
// out. 0, 11 when it does not fit `room`, -1 without memory.
int build_diff_records(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* nw, int64_t len,
                       uint8_t* out, uint64_t* out_len, uint64_t room);
