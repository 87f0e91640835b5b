// The child process: pipes, deadlines, a child that is gone, and reaping.
#include <signal.h>
#include <errno.h>
#include <sys/wait.h>

#include <map>

#include "app/common.h"
#include "flash/subprocess.h"
#include "unit/flash/flash_fixture.h"

namespace {

// Long enough for a child to start and answer on a machine with every core busy; the
// reads below end when the child's output does, not at this deadline.
constexpr int64_t kPatience = 60000;

// Everything the child writes until its output ends or the deadline passes.
std::string read_all(Subprocess& child, int64_t deadline_ms, int* last)
{
    std::string text;
    int c;
    while ((c = child.readByte(deadline_ms)) >= 0) text += static_cast<char>(c);
    *last = c;
    return text;
}

TEST(Subprocess, LinesGoBothWaysWithoutFlushing)
{
    Subprocess child;
    ASSERT_TRUE(child.run("sh", {"-c", "read a; echo \"got $a\"; read b; echo \"got $b\""}));
    ASSERT_TRUE(child.write("one\n"));
    int last = 0;
    std::string first;
    for (int c; (c = child.readByte(get_time_ms() + kPatience)) != '\n';) {
        ASSERT_GE(c, 0);
        first += static_cast<char>(c);
    }
    EXPECT_EQ(first, "got one");
    ASSERT_TRUE(child.write("two\n"));
    EXPECT_EQ(read_all(child, get_time_ms() + kPatience, &last), "got two\n");
    EXPECT_EQ(last, Subprocess::kEnded);
}

TEST(Subprocess, MissingProgramEndsAtOnceWithItsReason)
{
    Subprocess child;
    ASSERT_TRUE(child.run("fwtool-no-such-program", {}));
    int last = 0;
    const int64_t begin = get_time_ms();
    EXPECT_EQ(read_all(child, begin + kPatience, &last), "");
    EXPECT_EQ(last, Subprocess::kEnded);
    EXPECT_LT(get_time_ms() - begin, kPatience / 2) << "the end is seen at once, not at the deadline";
    EXPECT_EQ(child.lastErrorLine(), "subprocess: execvp() failed: No such file or directory");
    EXPECT_EQ(child.execError(), ENOENT);
}

TEST(Subprocess, ExecErrorIsKnownWhenRunReturns)
{
    struct Case {
        const char* program;
        int error;
    };
    for (const Case& c : {Case{"true", 0}, Case{"fwtool-no-such-program", ENOENT}, Case{"/dev/null", EACCES}}) {
        Subprocess child;
        ASSERT_TRUE(child.run(c.program, {}));
        EXPECT_EQ(child.execError(), c.error) << c.program;
    }
}

TEST(Subprocess, SilenceEndsAtTheDeadline)
{
    Subprocess child;
    ASSERT_TRUE(child.run("sleep", {"10"}));
    int last = 0;
    const int64_t begin = get_time_ms();
    EXPECT_EQ(read_all(child, begin + 300, &last), "");
    EXPECT_EQ(last, Subprocess::kTimedOut);
    EXPECT_GE(get_time_ms() - begin, 300);
    child.finish(0);  // killed and reaped
    EXPECT_FALSE(child.running());
}

TEST(Subprocess, MuchErrorOutputNeverBlocks)
{
    Subprocess child;
    ASSERT_TRUE(child.run("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; echo done >&2; echo out"}));
    int last = 0;
    EXPECT_EQ(read_all(child, get_time_ms() + kPatience, &last), "out\n");
    EXPECT_EQ(last, Subprocess::kEnded);
    EXPECT_EQ(child.lastErrorLine(), "done");
}

TEST(Subprocess, WritingToAGoneChildFailsWithoutSigpipe)
{
    Subprocess child;
    ASSERT_TRUE(child.run("true", {}));
    int last = 0;
    read_all(child, get_time_ms() + kPatience, &last);
    // The child has gone; its input pipe has no reader.
    bool wrote = true;
    for (int i = 0; i < 10 && wrote; ++i) wrote = child.write(std::string(65536, 'x'));
    EXPECT_FALSE(wrote);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Subprocess, ChildHoldsNoneOfOurPipeEnds)
{
    // Our ends of the three pipes would show in the child as further descriptors on
    // the pipes of its standard input, output and error.
    Subprocess child;
    ASSERT_TRUE(child.run("sh", {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done"}));
    int last = 0;
    std::string listing = read_all(child, get_time_ms() + kPatience, &last);
    std::map<std::string, std::string> targets;
    size_t start = 0;
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = listing.substr(start, end - start);
        targets[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    }
    ASSERT_EQ(targets.count("0") + targets.count("1") + targets.count("2"), 3u) << listing;
    for (const auto& fd : targets) {
        if (fd.first == "0" || fd.first == "1" || fd.first == "2") continue;
        for (const char* standard : {"0", "1", "2"}) EXPECT_NE(fd.second, targets[standard]) << listing;
    }
}

}  // namespace
