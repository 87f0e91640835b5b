#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/file_output.h"
#include "unit/support/child_run.h"
#include "unit/support/scratch.h"

namespace {

class FileOutput : public ScratchTest {
protected:
    Status put(const std::string& name, const std::string& text, OutputLinks links = OutputLinks::follow)
    {
        return write_output_file(path(name), reinterpret_cast<const uint8_t*>(text.data()), text.size(), links);
    }
    std::string text(const std::string& name) const
    {
        Bytes b = read(name);
        return std::string(b.begin(), b.end());
    }
    std::string link_target(const std::string& name) const
    {
        char buf[512];
        ssize_t n = readlink(path(name).c_str(), buf, sizeof buf);
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }
};

TEST_F(FileOutput, ReplacesWholeAndKeepsTheMode)
{
    write("out.bin", "old");
    chmod(path("out.bin").c_str(), 0640);
    ASSERT_TRUE(put("out.bin", "new content"));
    EXPECT_EQ(text("out.bin"), "new content");
    struct stat st;
    ASSERT_EQ(stat(path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
}

// A link the user names is written through: the file it leads to changes, the link stays.
TEST_F(FileOutput, LinksAreWrittenThrough)
{
    write("real/pkg.zip", "old");
    ASSERT_EQ(symlink("real/pkg.zip", path("link.zip").c_str()), 0);
    ASSERT_EQ(symlink("link.zip", path("chain.zip").c_str()), 0);
    ASSERT_EQ(symlink(path("real/new.zip").c_str(), path("dangling.zip").c_str()), 0);
    ASSERT_TRUE(put("link.zip", "one"));
    EXPECT_EQ(text("real/pkg.zip"), "one");
    ASSERT_TRUE(put("chain.zip", "two"));
    EXPECT_EQ(text("real/pkg.zip"), "two");
    ASSERT_TRUE(put("dangling.zip", "three"));
    EXPECT_EQ(text("real/new.zip"), "three");
    EXPECT_EQ(link_target("link.zip"), "real/pkg.zip");
    EXPECT_EQ(link_target("chain.zip"), "link.zip");
    EXPECT_EQ(listing(), (std::vector<std::string>{"chain.zip", "dangling.zip", "link.zip", "real"}));

    // A file named after input data replaces a link in its place and leaves the target.
    ASSERT_TRUE(put("link.zip", "four", OutputLinks::replace));
    EXPECT_EQ(text("link.zip"), "four");
    EXPECT_EQ(link_target("link.zip"), "");
    EXPECT_EQ(text("real/pkg.zip"), "two");
}

// Every name a directory allows can be written and replaced: the temporary file's
// name is cut short where the target's is too long to take its suffix.
TEST_F(FileOutput, NamesUpToTheLongestAreWritten)
{
    for (size_t length : {1, 248, 249, 250, 254, 255}) {
        const std::string name(length, 'n');
        ASSERT_TRUE(put(name, "first")) << length;
        ASSERT_TRUE(put(name, "second")) << length;
        EXPECT_EQ(text(name), "second") << length;
        EXPECT_EQ(listing(), std::vector<std::string>{name}) << length;
        ASSERT_EQ(unlink(path(name).c_str()), 0);
    }
}

// What is not replaced says why, and nothing changes.
TEST_F(FileOutput, RefusalsSayWhyAndChangeNothing)
{
    write("ro.bin", "kept");
    chmod(path("ro.bin").c_str(), 0444);
    write("dir/inner", "x");
    ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const std::vector<std::string> before = listing();
    struct Case {
        const char* name;
        OutputLinks links;
        int code;
        const char* reason;
    } cases[] = {
        {"ro.bin", OutputLinks::follow, kWriteCannotCreate, "it is read-only"},
        {"dir", OutputLinks::follow, kWriteCannotCreate, "it is a directory"},
        {"loop1", OutputLinks::follow, kWriteCannotCreate, "its symbolic links form a loop"},
        {"fifo", OutputLinks::follow, kWriteCannotCreate, "it is not a regular file"},
        {"no/such/dir/x.bin", OutputLinks::follow, kWriteCannotCreate, "No such file or directory"},
    };
    for (const Case& c : cases) {
        Status st = put(c.name, "new", c.links);
        EXPECT_EQ(st.code, c.code) << c.name;
        EXPECT_EQ(st.reason, c.reason) << c.name;
    }
    EXPECT_EQ(text("ro.bin"), "kept");
    EXPECT_EQ(listing(), before);
}

// A writer checks its output, read back from the new file, before it takes its place;
// refused, the old file stays as it was and a new one never appears.
TEST_F(FileOutput, ACheckedOutputTakesItsPlaceOnlyOnceAccepted)
{
    const Bytes bytes = random_bytes(100000, 1);
    struct Case {
        const char* name;
        const char* before;  // null: there is no file yet
        bool accept;
    } cases[] = {{"old.bin", "old", true}, {"kept.bin", "kept", false}, {"new.bin", nullptr, true},
                 {"none.bin", nullptr, false}};
    for (const Case& c : cases) {
        if (c.before != nullptr) write(c.name, c.before);
        Bytes seen;
        Status st = write_checked_output_file(path(c.name), bytes.data(), bytes.size(), [&](const Bytes& file) {
            seen = file;
            return c.accept;
        });
        EXPECT_EQ(seen, bytes) << c.name;
        EXPECT_EQ(st.code, c.accept ? 0 : kWriteCheckFailed) << c.name;
        if (c.accept)
            EXPECT_EQ(read(c.name), bytes) << c.name;
        else if (c.before != nullptr)
            EXPECT_EQ(text(c.name), c.before);
        else
            EXPECT_FALSE(exists(c.name));
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"kept.bin", "new.bin", "old.bin"}));
    write("dir/inner", "x");
    bool checked = false;
    Status st = write_checked_output_file(path("dir"), bytes.data(), bytes.size(), [&](const Bytes&) {
        return checked = true;
    });
    EXPECT_EQ(st.reason, "it is a directory");
    EXPECT_FALSE(checked);
}

// Ctrl-C or SIGTERM while the bytes are being written: the old file stays as it was and
// the temporary file beside it goes.
TEST_F(FileOutput, AnInterruptedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const struct {
        int sig;
        std::string name;  // the longest has a temporary file of a shortened name
    } cases[] = {{SIGINT, "pkg.zip"}, {SIGTERM, std::string(255, 'p')}};
    for (const auto& c : cases) {
        write(c.name, "old package");
        int pid = start_child([&] {
            std::vector<uint8_t> big(128u << 20, 0x5a);
            return write_output_file(path(c.name), big.data(), big.size()).ok() ? 0 : 1;
        });
        ASSERT_GT(pid, 0);
        bool sent = signal_child_when(pid, [&] { return listing().size() > 1; }, c.sig, 20000);
        int status = wait_child(pid);
        ASSERT_TRUE(sent) << "the child wrote " << c.sig << " before it could be interrupted";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_EQ(listing(), std::vector<std::string>{c.name}) << c.sig;
        EXPECT_EQ(text(c.name), "old package") << c.sig;
        ASSERT_EQ(unlink(path(c.name).c_str()), 0);
    }
}

}  // namespace
