// The approximate-match scan of a long span split over the threads, with the blocks
// of the scan made in one: every stretch but the first is scanned from a guessed
// state, and where the true scan comes to stand as a guess once stood, it goes on
// as the guess did. A guess never met costs only a thread.
#pragma once

#include <cstdint>
#include <functional>

#include "diffengine/suffix_match.h"

// Receives a block: where it starts in the new and old bytes, its forward length, its
// copy length, its seek and the scan's state after it; non-zero ends the scan.
using block_emit_t = std::function<int(int64_t lastscan, int64_t lastpos, int64_t lenf, int64_t copy, int64_t seek,
                                       const scan_state_t& after)>;

// The blocks of the scan over new[0, N) from `at`, in order, to emit, exactly as one
// scan_blocks run would report them; emit's first non-zero result, or 0.
int scan_split(const suffix_index_t& idx, const uint8_t* nw, int64_t N, const scan_state_t& at,
               const block_emit_t& emit);
