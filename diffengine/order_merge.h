// An array rebuilt in place after some of its entries leave it and others go in at
// known places, moving every kept entry once and in bulk: the suffix order after a
// rewrite of the text it sorts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One entry going in: before the entry at index `gap` of the array as it was (the
// array's length for after the last one).
struct order_insert_t {
    int32_t gap;
    int32_t value;
};

// Drops the entries at the ascending indices `holes` from a[0, len) and puts every
// insert in before its gap (inserts sorted by gap; those sharing one go in in their
// order), in place. There are as many inserts as holes, so the length stays. Parts
// of even length are rebuilt side by side on threads, the few entries where one
// part's output covers another's input copied aside first.
// False when working memory cannot be had (the array is then unchanged).
bool merge_in_place(int32_t* a, int64_t len, const std::vector<int32_t>& holes, const std::vector<order_insert_t>& inserts);
