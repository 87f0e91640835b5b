// Work split over a few threads where the parts are independent, so that what is
// computed never depends on how many threads there are.
#pragma once

#include <cstddef>
#include <functional>

// How many threads the engine uses at most (the caller's included).
size_t diff_threads();

// Runs fn(i) for every i in [0, count), on up to diff_threads() threads, and returns
// when all are done. An exception thrown by one call is thrown again here once the
// others have finished.
void run_parallel(size_t count, const std::function<void(size_t)>& fn);
