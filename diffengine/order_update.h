// Bringing a suffix order up to date after rewrites of the text it sorts, without
// sorting it all again.
#pragma once

#include "diffengine/suffix_order.h"

enum class order_update_t {
    done,
    too_many,      // so many suffixes can have moved that a whole sort is cheaper
    over_budget,   // the comparisons took longer than a whole sort would
};

// Updates idx->I and idx->keys for the rewrites in idx->runs (the text holds them),
// and clears the runs. Unless done, the order is left for a whole sort to rebuild.
order_update_t update_order(suffix_index_t* idx);
