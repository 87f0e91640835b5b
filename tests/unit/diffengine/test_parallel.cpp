// Work split over threads: every part runs once, and a failure in one part reaches
// the caller after the others have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

}  // namespace
