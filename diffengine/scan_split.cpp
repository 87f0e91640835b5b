#include "diffengine/scan_split.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "diffengine/block_scan.h"
#include "diffengine/parallel.h"

namespace {

// A scan's course from a guessed state: where it stood each time it started looking
// for a block, and where each block ended (scan, pos, len, and the searches' reach).
struct scan_step_t {
    bool top;
    int64_t scan, lastoffset, pos, len, depends;
};

constexpr int kScanJoined = 1;
constexpr int64_t kStretchMin = 1024;

bool same_top(const scan_step_t& step, const scan_top_t& t, int64_t N)
{
    // At the end the last search's match becomes the last block's seek.
    return step.top && step.scan == t.scan && step.lastoffset == t.lastoffset && (t.scan < N || step.pos == t.pos);
}

// One guessed stretch of a scan: its steps and how far the true scan has looked at them.
struct scan_guess_t {
    int64_t from = 0;
    std::vector<scan_step_t> steps;
    async_task task;
    bool ready = false;
    size_t seen = 0;

    // The step at which the true scan standing at t takes the guess's course, or
    // steps.size(); `seen` moves on, so successive tops must ascend.
    size_t meet(const scan_top_t& t, int64_t N)
    {
        if (!ready) {
            task.finish();
            ready = true;
        }
        while (seen < steps.size() && (!steps[seen].top || steps[seen].scan < t.scan)) ++seen;
        if (seen < steps.size() && same_top(steps[seen], t, N)) return seen;
        return steps.size();
    }
    bool passed() const { return ready && seen == steps.size(); }
};

}  // namespace

int scan_split(const suffix_index_t& idx, const uint8_t* nw, int64_t N, const scan_state_t& at,
               const block_emit_t& emit)
{
    const int64_t span = N - at.scan;
    const int64_t parts = std::min<int64_t>(static_cast<int64_t>(diff_threads()), span / kStretchMin);
    if (parts < 2 || !diff_worth_overlap(idx.n)) return scan_blocks(idx, nw, N, at, kWidestAhead, emit);
    const int64_t step = span / parts, margin = step / 8;
    // Once the scan is over, guesses still running stop at their next step; the
    // guesses end before the flag does.
    std::atomic<bool> over{false};
    std::unique_ptr<scan_guess_t[]> guesses(new scan_guess_t[static_cast<size_t>(parts)]);
    struct over_on_exit {
        std::atomic<bool>& flag;
        ~over_on_exit() { flag.store(true, std::memory_order_relaxed); }
    } stop_guesses{over};
    for (int64_t k = 1; k < parts; ++k) {
        scan_guess_t& g = guesses[static_cast<size_t>(k)];
        g.from = at.scan + k * step;
        // The last guess runs to the end; the others a little into the next stretch.
        const int64_t stop = k + 1 < parts ? g.from + step + margin : N;
        const int64_t lastpos = std::min(g.from, idx.n);
        g.task.start([&idx, nw, N, stop, lastpos, &g, &over] {
            scan_blocks(idx, nw, N, scan_state_t{g.from, 0, 0, g.from, lastpos, lastpos - g.from, 0}, kSearchLanes,
                        [&](int64_t, int64_t, int64_t, int64_t, int64_t, const scan_state_t& after) {
                            g.steps.push_back(scan_step_t{false, after.scan, 0, after.pos, after.len, after.depends});
                            return 0;
                        },
                        [&](const scan_top_t& t) {
                            g.steps.push_back(scan_step_t{true, t.scan, t.lastoffset, t.pos, 0, t.depends});
                            const bool enough = t.scan >= stop && t.scan < N;
                            return enough || over.load(std::memory_order_relaxed) ? kScanJoined : 0;
                        });
        }, idx.n);
    }
    scan_state_t state = at;
    size_t next = 1;
    // The guess the true scan stands in from step `from` on, if any.
    size_t in = 0, from = 0;
    // Whether the true scan at t joins a later guess: in and from then say where.
    auto joins = [&](const scan_top_t& t) {
        while (next < static_cast<size_t>(parts) && t.scan >= guesses[next].from) {
            scan_guess_t& g = guesses[next];
            const size_t s = g.meet(t, N);
            if (s < g.steps.size()) {
                in = next++;
                from = s;
                return true;
            }
            if (!g.passed()) return false;
            ++next;
        }
        return false;
    };
    auto emit_at = [&](int64_t lastscan, int64_t lastpos, int64_t lenf, int64_t copy, int64_t seek,
                       const scan_state_t& after) {
        state = after;
        return emit(lastscan, lastpos, lenf, copy, seek, after);
    };
    for (;;) {
        const int rc = scan_blocks(idx, nw, N, state, kWidestAhead, emit_at, [&](const scan_top_t& t) {
            if (!joins(t)) return 0;
            state.depends = t.depends;
            return kScanJoined;
        });
        if (rc != kScanJoined) return rc;
        // The guess's course from the step met on, closing its blocks from the true
        // scan's, until it ends or the course meets a later guess.
        const scan_step_t* last = &guesses[in].steps[from];
        for (size_t i = from + 1; i < guesses[in].steps.size(); ++i) {
            const scan_step_t& st = guesses[in].steps[i];
            if (st.top) {
                last = &st;
                const scan_top_t t{st.scan, st.lastoffset, st.pos, st.depends};
                if (joins(t)) i = from;
                continue;
            }
            last = nullptr;
            const int r = close_block(idx, nw, N, st.scan, st.len, st.pos, std::max(state.depends, st.depends),
                                      &state, emit);
            if (r != 0) return r;
        }
        if (!last) return 0;
        // The guess stopped where it stood: the true scan goes on from there itself.
        state.scan = last->scan;
        state.len = 0;
        state.pos = last->pos;
        state.depends = std::max(state.depends, last->depends);
    }
}

