// Work split over a few threads where the parts are independent, so that what is
// computed never depends on how many threads there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How many threads the engine uses at most (the caller's included).
size_t diff_threads();

// Whether work over this many bytes of text is worth handing to other threads: a
// thread may wait long for a processor on a busy machine, so small work is done at
// once on the caller's.
bool diff_worth_threads(int64_t bytes);

// Runs fn(i) for every i in [0, count), on up to diff_threads() threads when work
// over text_bytes of text is worth it (else one after the other), and returns when
// all are done. An exception thrown by one call is thrown again here once the others
// have finished.
void run_parallel(size_t count, int64_t text_bytes, const std::function<void(size_t)>& fn);
