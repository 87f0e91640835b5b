#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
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

// Another program shortens a file the run reads through a mapping: the read raises
// SIGBUS, which removes the run's working files and says why; the run ends as a
// failure (255), not by the signal.
TEST_F(InterruptCleanup, AMappedFileShortenedMeanwhileEndsTheRunWithItsReason)
{
    write("input", std::string(8192, 'x'));
    write("working", "w");
    int pid = start_child([&] {
        int said = open(path("said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (said < 0 || dup2(said, STDOUT_FILENO) < 0) return 1;
        int fd = open(path("input").c_str(), O_RDONLY);
        if (fd < 0) return 1;
        RemoveOnInterrupt working(path("working"));
        stop_cleanly_on_shortened_mapping();
        void* map = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED || truncate(path("input").c_str(), 0) != 0) return 1;
        const volatile char* bytes = static_cast<const volatile char*>(map);
        return bytes[4096] == 'x' ? 2 : 3;  // neither: the read ends the run
    });
    ASSERT_GT(pid, 0);
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_FALSE(exists("working"));
    Bytes said = read("said");
    EXPECT_EQ(std::string(said.begin(), said.end()),
              "A file this run reads was shortened by another program meanwhile: stopped.\n");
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
