// Suffix array construction by induced sorting (SA-IS, Nong, Zhang and Chan): the
// suffixes of a byte string in sorted order, a proper prefix sorting first, in
// linear time and in the array itself plus a few buckets.
#pragma once

#include <cstdint>

// Fills sa[0, n) with the start positions of the suffixes of t[0, n) in sorted
// order. 0, or -1 when a working array cannot be had.
int suffix_array_build(const uint8_t* t, int32_t* sa, int32_t n);
