// Prefix doubling (Larsson and Sadakane) on the few tied suffixes of a reduced text:
// only groups still tied are sorted again, each round by the rank twice as far on.
#pragma once

#include <cstdint>

// `order` holds the suffixes of a text of m units in an order right as far as it
// goes: entry -1 for one already in place (its suffix found through `rank`), else the
// suffix. rank[k] is the last index of suffix k's group, whose members agree on
// their first unit. Leaves every suffix in order[0, m) and rank[k] its index.
void sort_by_doubling(int32_t* order, int32_t* rank, int32_t m);
