#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/file_lock.h"
#include "app/file_output.h"
#include "unit/support/child_run.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

namespace {

class FileLockTest : public ScratchTest {
protected:
    bool save(const std::string& text)
    {
        return write_output_file(path("pkg.zip"), reinterpret_cast<const uint8_t*>(text.data()), text.size()).ok();
    }
    std::string package() const
    {
        Bytes b = read("pkg.zip");
        return std::string(b.begin(), b.end());
    }
    // Whether another process (util-linux flock) gets the lock of the package path at once.
    bool other_run_locks() const
    {
        return run_command("flock -n -E 7 " + path("pkg.zip") + " true") == 0;
    }
};

TEST_F(FileLockTest, ASecondRunGivesUpAfterItsWaitAndSaysWhy)
{
    write("pkg.zip", "v1");
    int holder = start_held_child([&](const std::function<void()>& hold) {
        FileLock lock;
        if (lock.lock(path("pkg.zip"), 0)) hold();
    });
    ASSERT_GT(holder, 0);
    FileLock lock;
    Status st = lock.lock(path("pkg.zip"), 300);
    EXPECT_EQ(st.code, kFileLockBusy);
    EXPECT_EQ(st.reason, "another run has it open; gave up waiting after 1 s");
    kill(holder, SIGTERM);
    wait_child(holder);
    EXPECT_TRUE(lock.lock(path("pkg.zip"), 300)) << "free once the other run ended";
}

// The holder replaces the file by renaming a new one over it: the lock goes along, so a
// run that opens the path after the save still waits, and once it has the lock it
// reads the last file saved.
TEST_F(FileLockTest, TheLockMovesToEachSavedFile)
{
    write("pkg.zip", "v1");
    {
        FileLock lock;
        ASSERT_TRUE(lock.lock(path("pkg.zip"), 0));
        FileLock again;
        EXPECT_TRUE(again.lock(path("pkg.zip"), 0)) << "this process holds it already";
        ASSERT_TRUE(save("v2"));
        EXPECT_FALSE(other_run_locks()) << "the saved file is locked too";
        ASSERT_TRUE(save("v3"));
        EXPECT_FALSE(other_run_locks());
    }
    EXPECT_TRUE(other_run_locks());

    // The child says when it holds the lock, so that the parent surely waits behind it.
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    int holder = start_child([&] {
        close(locked[0]);
        FileLock lock;
        if (!lock.lock(path("pkg.zip"), 0)) return 1;
        if (::write(locked[1], "L", 1) != 1) return 1;
        usleep(200000);
        return save("v4") ? 0 : 1;
    });
    close(locked[1]);
    char said = 0;
    ASSERT_EQ(::read(locked[0], &said, 1), 1) << "the child could not take the lock";
    close(locked[0]);
    FileLock lock;
    ASSERT_TRUE(lock.lock(path("pkg.zip"), 60000));
    EXPECT_EQ(package(), "v4");
    EXPECT_EQ(wait_child(holder), 0);
}

}  // namespace
