// Work split over threads: every part runs once, a failure in one part reaches the
// caller after the others have ended, and the engine keeps to the processors it may
// use.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diffengine/parallel.h"

namespace {

TEST(Parallel, EveryPartRunsOnce)
{
    for (int64_t text : {int64_t{0}, int64_t{1} << 24}) {
        std::vector<std::atomic<int>> runs(1000);
        run_parallel(runs.size(), text, [&](size_t i) { ++runs[i]; });
        for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1) << text;
    }
}

TEST(Parallel, AFailureReachesTheCallerAfterTheOthersEnd)
{
    std::atomic<int> finished{0};
    EXPECT_THROW(run_parallel(64, int64_t{1} << 24,
                              [&](size_t i) {
                                  if (i == 7) throw std::runtime_error("part 7");
                                  ++finished;
                              }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 63);
}

// Leaves the calling thread one processor; false when it cannot.
bool keep_one_processor()
{
    cpu_set_t now, one;
    if (sched_getaffinity(0, sizeof now, &now) != 0) return false;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &now)) ++first;
    if (first == CPU_SETSIZE) return false;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

// On a thread of its own, so that the rest of the program keeps its processors.
TEST(Parallel, OneProcessorAllowedMeansOneThread)
{
    bool kept = false;
    size_t seen = 0;
    std::thread one([&] {
        kept = keep_one_processor();
        seen = usable_processors();
    });
    one.join();
    ASSERT_TRUE(kept);
    EXPECT_EQ(seen, 1u);
    EXPECT_GE(diff_threads(), 1u);
    EXPECT_LE(diff_threads(), usable_processors());
}

}  // namespace
