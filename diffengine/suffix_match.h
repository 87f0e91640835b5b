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

// The searches of suffix_search for the queries nw[from + k, N), k below count (at
// most 16), made in step so that their memory reads overlap: lens[k] and
// positions[k] get the k-th result.
void suffix_search_run(const suffix_index_t& idx, const uint8_t* nw, int64_t N, int64_t from, int64_t count,
                       int64_t* lens, int64_t* positions);

// Scans every piece of the new image (pieces of piece_size bytes, the last one
// shorter) against the old image, reporting every block with an add length to the
// table (when given) in piece order and adding the add lengths up in *matched. 0,
// or -1 (*failed then names the piece whose report was refused).
int collect_piece_matches(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* new_img,
                          int64_t new_len, uint64_t piece_size, lcs_t* table, int64_t* matched, int32_t* failed);

// Writes the difference record set that turns the old image into nw[0, len) into
// out. 0, 11 when it does not fit `room`, -1 without memory.
int build_diff_records(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* nw, int64_t len,
                       uint8_t* out, uint64_t* out_len, uint64_t room);
