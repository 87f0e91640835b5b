#include "diffengine/rank_doubling.h"

#include <algorithm>

void sort_by_doubling(int32_t* order, int32_t* rank, int32_t m)
{
    // Runs of suffixes in place hold their negated length in their first entry, so
    // that each round skips them at once.
    for (int32_t h = 1;; h *= 2) {
        bool tied = false;
        int32_t run = -1;   // start of the run of placed suffixes being walked, or -1
        for (int32_t i = 0; i < m;) {
            const int32_t e = order[i];
            if (e < 0) {
                const int32_t next = i - e;
                if (run < 0) run = i;
                order[run] = run - next;
                i = next;
                continue;
            }
            run = -1;
            const int32_t end = rank[e] + 1;   // the group is [i, end)
            auto key = [&](int32_t k) { return k + h < m ? rank[k + h] : -1; };
            std::sort(order + i, order + end, [&](int32_t a, int32_t b) { return key(a) < key(b); });
            // The last of each new group marked (~k) while the ranks are still those
            // the keys were read with; then the new ranks, from the end.
            int32_t prev = key(order[i]);
            for (int32_t a = i; a < end; ++a) {
                const int32_t next = a + 1 < end ? key(order[a + 1]) : -2;
                if (next != prev) order[a] = ~order[a];
                prev = next;
            }
            int32_t last = end - 1;
            for (int32_t b = end - 1; b >= i; --b) {
                const bool ends_group = order[b] < 0;
                if (ends_group) {
                    last = b;
                    order[b] = ~order[b];
                }
                rank[order[b]] = last;
                if (ends_group && (b == i || order[b - 1] < 0)) {
                    order[b] = -1;   // alone in its group: in place
                } else {
                    tied = true;
                }
            }
            i = end;
        }
        if (!tied) break;
    }
    for (int32_t k = 0; k < m; ++k) order[rank[k]] = k;
}
