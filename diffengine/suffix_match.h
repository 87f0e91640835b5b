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

// Searches made in step by one call of suffix_search_run, at most.
constexpr int64_t kSearchLanes = 16;

// The searches of suffix_search for the queries nw[from + k, N), k below count (at
// most kSearchLanes), made in step so that their memory reads overlap: lens[k] and
// positions[k] get the k-th result.
// needs[k], when given, receives how many bytes of its query the k-th result depended
// on: the query cut to that many bytes or more gives the same result.
void suffix_search_run(const suffix_index_t& idx, const uint8_t* nw, int64_t N, int64_t from, int64_t count,
                       int64_t* lens, int64_t* positions, int64_t* needs = nullptr);

// Scans every piece of the new image (pieces of piece_size bytes, the last one
// shorter) against the old image, reporting every block with an add length to the
// table (when given) in piece order and adding the add lengths up in *matched. 0,
// or -1 (*failed then names the piece whose report was refused).
int collect_piece_matches(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* new_img,
                          int64_t new_len, uint64_t piece_size, lcs_t* table, int64_t* matched, int32_t* failed);

// Where the approximate-match scan stands: after a block, the positions it resumes
// from, and how many bytes of the new bytes the scan's decisions have depended on.
struct scan_state_t {
    int64_t scan = 0, len = 0, pos = 0, lastscan = 0, lastpos = 0, lastoffset = 0;
    int64_t depends = 0;
};

// The blocks of a scan kept with the state after each, so that the records of a
// shorter stretch of the same new bytes against the same order (an entry that gives
// up its last piece) take over the blocks that did not depend on the bytes cut off.
struct scan_memo_t {
    struct mark_t {
        scan_state_t after;
        size_t diff_len = 0, extra_len = 0;   // diff and extra bytes up to the block
    };
    const uint8_t* nw = nullptr;              // the new bytes and the text scanned,
    const uint8_t* old = nullptr;             // as it was after that many rewrites
    uint64_t rewrites = 0;
    std::vector<mark_t> marks;
    std::vector<uint8_t> diff, extra;
};

// Writes the difference record set that turns the old image into nw[0, len) into
// out. 0, 11 when it does not fit `room`, -1 without memory. With a memo of an earlier
// call for longer bytes at nw, against the order as it is now and into the same out,
// the blocks that call found for bytes before len are taken over.
int build_diff_records(suffix_index_t* idx, const uint8_t* old, int64_t old_len, const uint8_t* nw, int64_t len,
                       uint8_t* out, uint64_t* out_len, uint64_t room, scan_memo_t* memo = nullptr);
