// The private working directory of a debugger run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "flash/work_dir.h"
#include "unit/support/child_run.h"
#include "unit/flash/flash_fixture.h"

namespace {

class WorkDirTest : public FlashTest {
protected:
    // Each test points TMPDIR at its scratch directory; unsetting it keeps later tests on the
    // default.
    void TearDown() override
    {
        unsetenv("TMPDIR");
        FlashTest::TearDown();
    }
};

TEST_F(WorkDirTest, PrivateExclusiveAndRemoved)
{
    setenv("TMPDIR", dir().path().c_str(), 1);
    std::string root, file;
    {
        WorkDir work;
        ASSERT_TRUE(work.create());
        root = work.path();
        // The directory lies under TMPDIR, and its name starts with fwtool-flash-.
        EXPECT_EQ(root.rfind(dir().path() + "/fwtool-flash-", 0), 0u) << root;
        struct stat st;
        ASSERT_EQ(stat(root.c_str(), &st), 0);
        // Only the owner may enter, read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_TRUE(work.createFile("data.bin", &file));
        EXPECT_FALSE(work.createFile("data.bin", &file));  // never an existing name
        const Bytes data = bytes_of("abc");
        ASSERT_TRUE(work.rewrite(file, data.data(), data.size()));
        EXPECT_EQ(read_file(file), data);
        // Rewriting with no data leaves the file empty.
        ASSERT_TRUE(work.rewrite(file, nullptr, 0));
        EXPECT_TRUE(read_file(file).empty());
        // A link put in the file's place is not written through.
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(symlink(path("target").c_str(), file.c_str()), 0);
        // rewrite fails and the link's target is never created.
        EXPECT_FALSE(work.rewrite(file, data.data(), data.size()));
        EXPECT_FALSE(exists("target"));
        unlink(file.c_str());
    }
    // Leaving the scope removes the directory and everything in it.
    EXPECT_NE(access(root.c_str(), F_OK), 0);
}

// The flash contents read so far must not stay behind when a signal ends the run.
TEST_F(WorkDirTest, RemovedWhenASignalEndsTheRun)
{
    setenv("TMPDIR", dir().path().c_str(), 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // The child builds a work directory with two files, one of them already holding data, then
        // waits in hold() until the signal comes.
        int pid = start_held_child([&](const std::function<void()>& hold) {
            WorkDir work;
            std::string file;
            const Bytes data = bytes_of("flash contents");
            if (work.create() && work.createFile("read_data.bin", &file) && work.rewrite(file, data.data(), data.size()) &&
                work.createFile("program_data.bin", &file))
                hold();
        });
        ASSERT_GT(pid, 0) << sig;
        // The one entry in the scratch directory is the child's work directory.
        EXPECT_EQ(listing().size(), 1u) << sig;
        kill(pid, sig);
        const int status = wait_child(pid);
        // The child still dies by the signal itself rather than by a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        // The work directory and its files are gone once the signal has ended the child.
        EXPECT_EQ(listing(), std::vector<std::string>{}) << sig;
    }
}

TEST_F(WorkDirTest, ADirectoryTheDebuggerCannotNameIsNotUsed)
{
    // Each name holds a blank, a quote or backslashes; with such a TMPDIR, the work directory is
    // made under /tmp instead.
    for (const char* name : {"with blank", "with\"quote", "with\\\\slash"}) {
        const std::string odd = path(name);
        ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
        setenv("TMPDIR", odd.c_str(), 1);
        WorkDir work;
        ASSERT_TRUE(work.create());
        EXPECT_EQ(work.path().rfind("/tmp/fwtool-flash-", 0), 0u) << work.path();
    }
}

}  // namespace
