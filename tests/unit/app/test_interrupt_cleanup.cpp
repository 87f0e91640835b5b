#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/interrupt_cleanup.h"
#include "app/xz_codec.h"
#include "unit/support/child_run.h"
#include "unit/support/scratch.h"

namespace {

class InterruptCleanup : public ScratchTest {};

// Files and directories named by a guard go when the signal ends the run (a directory
// after the files in it, whatever the order they were named in); released ones and
// others stay.
TEST_F(InterruptCleanup, TheSignalRemovesTheNamedFilesAndEndsTheRun)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        write("working", "w");
        write("released", "r");
        write("other", "o");
        write("folder/inside", "i");
        int pid = start_held_child([&](const std::function<void()>& hold) {
            RemoveOnInterrupt folder(path("folder"), RemoveOnInterrupt::kDirectory);
            RemoveOnInterrupt inside(path("folder/inside"));
            RemoveOnInterrupt working(path("working"));
            RemoveOnInterrupt released(path("released"));
            released.release();
            hold();
        });
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        int status = wait_child(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(listing(), (std::vector<std::string>{"other", "released"})) << sig;
    }
}

// Ctrl-C while the .xz codec works on a buffer: its working files are removed.
TEST_F(InterruptCleanup, AnInterruptedXzRunLeavesNoWorkingFile)
{
    std::vector<uint8_t> input(16u << 20);
    uint32_t x = 2463534242u;
    for (uint8_t& b : input) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    const std::string folder = dir().path();
    int pid = start_child([&] {
        std::vector<uint8_t> out(input.size() + (1u << 20));
        int len = 0;
        return xz_code_buffer(0, folder.c_str(), "big", input.data(), static_cast<int>(input.size()), out.data(),
                              static_cast<int>(out.size()), &len, true, 0) == 0
                   ? 0
                   : 1;
    });
    ASSERT_GT(pid, 0);
    bool sent = signal_child_when(pid, [&] { return exists("big_0.xz"); }, SIGINT, 20000);
    int status = wait_child(pid);
    ASSERT_TRUE(sent) << "the codec finished before it could be interrupted";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

}  // namespace
