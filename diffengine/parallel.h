// Work split over a few threads where the parts are independent, so that what is
// computed never depends on how many threads there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// How many threads the engine uses at most (the caller's included): no more than
// the processors the process may run on, as usable_processors() found them first.
size_t diff_threads();

// The processors the calling thread may run on: a container or taskset often allows
// fewer than the machine has.
size_t usable_processors();

// Sets the process's allocator for the engine's large, short-lived blocks, once;
// before the engine's first block, whether it runs on one thread or on many.
void diff_allocator_setup();

// Whether work over this many bytes of text is worth handing to other threads: a
// thread may wait long for a processor on a busy machine, so small work is done at
// once on the caller's.
bool diff_worth_threads(int64_t bytes);
// Whether work over this many bytes of text is worth doing beside the caller's own.
bool diff_worth_overlap(int64_t bytes);

// Runs fn(i) for every i in [0, count), on up to diff_threads() threads when work
// over text_bytes of text is worth it (else one after the other), and returns when
// all are done. An exception thrown by one call is thrown again here once the others
// have finished.
void run_parallel(size_t count, int64_t text_bytes, const std::function<void(size_t)>& fn);

struct job_t;

// One piece of work handed to a helper thread while the caller goes on; finish()
// runs it on the caller's thread when no helper has taken it yet, so that a busy
// machine never makes the caller wait for a thread to start.
class async_task {
public:
    async_task() = default;
    async_task(const async_task&) = delete;
    async_task& operator=(const async_task&) = delete;
    ~async_task();

    // Starts fn, on a helper when work over text_bytes of text is worth it.
    void start(std::function<void()> fn, int64_t text_bytes);
    // Runs fn here unless a helper has taken it already; does not wait for a helper.
    void help();
    // Returns once fn has run; an exception it threw is thrown here.
    void finish();

private:
    std::function<void()> fn_;
    std::function<void(size_t)> part_;
    std::shared_ptr<job_t> job_;
};
