// Suffix array construction in two stages: the seed suffixes (an S suffix followed
// by an L one, about a third of them) sorted by their first bytes, with the few that
// stay tied put in order through the text of their substrings' names; every other
// suffix then placed from them by induction, in one pass over the S suffixes and one
// over all. In the array itself plus a table of the seeds' counts by first two
// bytes, of 16-bit cells (64 KB) unless 65536 seeds share a first byte.
#pragma once

#include <cstdint>

// Fills sa[0, n) with the start positions of the suffixes of t[0, n) in sorted
// order. 0, or -1 when a working array cannot be had.
int suffix_array_build(const uint8_t* t, int32_t* sa, int32_t n);
