#include "diffengine/suffix_order.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "diffengine/engine_state.h"
#include "diffengine/order_update.h"
#include "diffengine/suffix_array.h"

namespace {

// Most whole sorts in a row after updates were given up.
constexpr int32_t kLongestWait = 64;
// Rewritten runs closer than this are recorded as one.
constexpr int64_t kRunJoin = 16;
// Texts from this length on are bucketed by their first two bytes: the table then
// costs little beside the order itself.
constexpr int64_t kTwoByteKeys = 512 * 1024;

int whole_sort(suffix_index_t* idx, const uint8_t* old, int64_t n)
{
    idx->valid = false;
    idx->runs.clear();
    idx->saved.clear();
    try {
        idx->I.resize(static_cast<size_t>(n) + 1);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    idx->I[0] = static_cast<int32_t>(n);
    if (n > 0 && suffix_array_build(old, idx->I.data() + 1, static_cast<int32_t>(n)) != 0) return -1;
    if (!idx->keys.make(old, n)) return -1;
    idx->old = old;
    idx->n = n;
    idx->valid = true;
    ++idx->whole_sorts;
    return 0;
}

}  // namespace


bool suffix_keys_t::make(const uint8_t* t, int64_t n)
{
    bytes = n >= kTwoByteKeys ? 2 : 1;
    try {
        start.assign(static_cast<size_t>(size()) + 1, 0);
    } catch (const std::bad_alloc&) {
        bytes = 0;
        return false;
    }
    int32_t* count = start.data();
    if (bytes == 1) {
        for (int64_t p = 0; p < n; ++p) ++count[t[p]];
    } else if (n > 0) {
        for (int64_t p = 0; p + 1 < n; ++p) ++count[static_cast<size_t>(t[p] * 257 + t[p + 1] + 1)];
        ++count[static_cast<size_t>(t[n - 1] * 257)];
    }
    starts_from_counts();
    return true;
}

int suffix_sort(suffix_index_t* idx, const uint8_t* old, int64_t n)
{
    if (idx->valid && idx->old == old && idx->n == n) {
        if (idx->runs.empty()) return 0;
        if (g_diff_engine.incremental_order && idx->retry_wait == 0) {
            const order_update_t result = update_order(idx);
            if (result == order_update_t::done) {
                idx->backoff = 1;
                return 0;
            }
            if (result == order_update_t::over_budget) {
                idx->retry_wait = idx->backoff;
                idx->backoff = std::min(idx->backoff * 4, kLongestWait);
            }
        } else if (idx->retry_wait > 0) {
            --idx->retry_wait;
        }
    }
    return whole_sort(idx, old, n);
}

void suffix_index_rewrite(suffix_index_t* idx, uint8_t* text, int64_t pos, const uint8_t* src, int64_t len)
{
    ++idx->rewrites;
    const int64_t searched = std::min(len, idx->n - pos);
    if (idx->valid && text == idx->old && searched > 0) {
        uint8_t* at = text + pos;
        int64_t p = match_from(at, src, searched, 0);
        while (p < searched) {
            // The run goes on over differing bytes and over equal stretches shorter
            // than kRunJoin: fewer runs to keep, and equal bytes taken as rewritten
            // only move a few more suffixes.
            int64_t q = p + 1;
            for (;;) {
                while (q < searched && at[q] != src[q]) ++q;
                const int64_t next = match_from(at, src, std::min(searched, q + kRunJoin), q);
                if (next == searched || next - q >= kRunJoin) break;
                q = next + 1;
            }
            const size_t saved = idx->saved.size();
            try {
                idx->saved.insert(idx->saved.end(), at + p, at + q);
                idx->saved.insert(idx->saved.end(), src + p, src + q);
                idx->runs.push_back(rewritten_run_t{pos + p, q - p, saved});
            } catch (const std::bad_alloc&) {
                // Without the record the order can only be sorted again.
                idx->valid = false;
                break;
            }
            p = match_from(at, src, searched, q);
        }
    }
    memcpy(text + pos, src, static_cast<size_t>(len));
}
