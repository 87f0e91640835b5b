// Suffix sorting of a reduced text, a text of names standing for the sorted
// substrings of a longer one, by induced sorting (SA-IS, Nong, Zhang and Chan):
// linear time, in the caller's array plus a few buckets.
#pragma once

#include <cstdint>

// Sorts the suffixes of the reduced text of m names below k held in sa[n - m, n),
// into sa[0, m); sa[m, n - m) is free to use. 0, or -1 when a working array cannot
// be had.
int sort_reduced(int32_t* sa, int32_t n, int32_t m, int32_t k);
