// The serial port over a pseudo-terminal pair: the test holds the master end, the
// port opens the slave end by name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/common.h"
#include "flash/port_owner.h"
#include "flash/posix_serial.h"

namespace {

// Each test gets a fresh pseudo-terminal pair, which lasts while master_ stays open.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        int slave;
        ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
        // The name is taken before the slave end is closed, because ttyname needs an open
        // descriptor.
        path_ = ttyname(slave);
        close(slave);  // only the port under test holds the slave end
    }
    void TearDown() override
    {
        // PeerGoneIsAFailureNotAWait closes the master itself and leaves -1 here.
        if (master_ >= 0) close(master_);
    }

    termios attrs(const PosixSerial& port)
    {
        termios t{};
        EXPECT_EQ(tcgetattr(port.fd(), &t), 0);
        return t;
    }
    void send(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), (ssize_t)text.size()); }

    // A child process that holds the slave end until it is stopped; ignoring SIGTERM
    // when asked to.
    pid_t start_holder(bool ignoreTerm)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        // A pipe handshake: the parent blocks until the child reports whether it opened the port,
        // so the port is already held when start_holder returns, and 'n' fails the test.
        pid_t pid = fork();
        if (pid == 0) {
            if (ignoreTerm) signal(SIGTERM, SIG_IGN);
            int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
            char c = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            // The child then waits forever, so only a signal ends it.
            for (;;) pause();
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
        close(ready[1]);
        return pid;
    }
    static void end_holder(pid_t pid)
    {
        // SIGKILL cannot be ignored, and waitpid reaps the child so it leaves no zombie behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    int master_ = -1;
    std::string path_;
};

TEST_F(PtyPort, ConfigSetsLineAndRawMode)
{
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    ASSERT_TRUE(port.config(115200, 8, 1, 'n'));
    termios t = attrs(port);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), (tcflag_t)(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (INPCK | IXON | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // VTIME counts tenths of a second, so 150 is a 15-second read timeout; VMIN 0 lets a read
    // return with no bytes.
    EXPECT_EQ(t.c_cc[VTIME], 150);
    EXPECT_EQ(t.c_cc[VMIN], 0);
}

TEST_F(PtyPort, ConfigVariants)
{
    struct Case {
        int baud, data, stop;
        char parity;
        bool ok;
        speed_t speed;          // B0: as before the call (9600 is set first)
        tcflag_t set, clear;    // c_cflag bits
        bool inpck;
    } cases[] = {
        {9600, 7, 2, 'e', true, B9600, CS7 | PARENB | CSTOPB, PARODD, true},
        {300, 8, 1, 'O', true, B300, CS8 | PARENB | PARODD, CSTOPB, true},
        {12345, 8, 1, 'n', true, B0, CS8, PARENB, false},
        {57600, 8, 1, 'N', true, B57600, CS8, PARENB, true},
        {57600, 8, 2, 's', true, B57600, CS8 | CSTOPB, PARENB, true},
        {115200, 6, 1, 'n', false, B0, 0, 0, false},
        {115200, 8, 1, 'x', false, B0, 0, 0, false},
        {115200, 8, 3, 'n', false, B0, 0, 0, false},
    };
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(c.data) + c.parity + std::to_string(c.stop));
        // 9600 8N1 is set before each case, so a case that keeps the old speed shows 9600.
        ASSERT_TRUE(port.config(9600, 8, 1, 'n'));
        // 6 data bits, parity letter x and 3 stop bits are refused; the unsupported baud 12345 is
        // accepted but leaves the speed at 9600.
        EXPECT_EQ(port.config(c.baud, c.data, c.stop, c.parity), c.ok);
        if (!c.ok) continue;
        termios t = attrs(port);
        EXPECT_EQ(cfgetospeed(&t), c.speed == B0 ? B9600 : c.speed);
        // A pseudo-terminal keeps 8 data bits without parity whatever it is asked;
        // the other bits show what was set.
        const tcflag_t shown = ~static_cast<tcflag_t>(CSIZE | PARENB);
        // For 9600 7E2 only CSTOPB, which must be set, and PARODD, which must be clear, survive
        // the mask, since CS7 and PARENB are masked out.
        EXPECT_EQ(t.c_cflag & (c.set | c.clear) & shown, c.set & shown);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
    }
}

TEST_F(PtyPort, ReadsWaitForDataOrTheirTimeOut)
{
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    ASSERT_TRUE(port.config(115200, 8, 1, 'n'));
    // A zero timeout sets VTIME to 0, so read returns at once with nothing; readWithin then keeps
    // its own 200 ms wait, and 190 leaves room for clock rounding.
    ASSERT_TRUE(port.setTimeout(0));
    EXPECT_EQ(attrs(port).c_cc[VTIME], 0);
    char buf[64] = {0};
    int64_t start = get_time_ms();
    EXPECT_EQ(port.read(buf, sizeof buf), 0);
    EXPECT_EQ(port.readWithin(buf, sizeof buf, 200), 0);
    EXPECT_GE(get_time_ms() - start, 190);
    send("AT\r\n");
    // The four bytes arrive well before the deadline, so readWithin returns as soon as it has read
    // them.
    EXPECT_EQ(port.readWithin(buf, sizeof buf, 1000), 4);
    EXPECT_STREQ(buf, "AT\r\n");

    // readAll gathers bytes that come in several parts.
    std::thread peer([this] {
        // The ten bytes come as 4, 4 and 2 with 50 ms gaps, so readAll has to loop until all 10
        // are in.
        for (const char* part : {"0123", "4567", "89"}) {
            sleep_ms(50);
            send(part);
        }
    });
    char all[16] = {0};
    EXPECT_EQ(port.readAll(all, 10), 10);
    peer.join();
    EXPECT_STREQ(all, "0123456789");
}

// A module's boot banner or a stale "OK" from before must not pass for the reply to
// the first command.
TEST_F(PtyPort, ConfigDropsWhatArrivedBefore)
{
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    send("boot banner v1.0\r\nOK\r\n");
    pollfd arrived = {port.fd(), POLLIN, 0};
    // Waiting until the bytes arrive makes sure config has something to drop; without the wait,
    // the test could pass with nothing discarded.
    ASSERT_EQ(poll(&arrived, 1, 30000), 1) << "the bytes sent reach the port before it is configured";
    ASSERT_TRUE(port.config(115200, 8, 1, 'n'));
    send("ERROR\r\n");
    char buf[64] = {0};
    // sizeof buf - 1 keeps a terminating zero for EXPECT_STREQ; only the 7 bytes sent after config
    // are read.
    EXPECT_EQ(port.readWithin(buf, sizeof buf - 1, 30000), 7);
    EXPECT_STREQ(buf, "ERROR\r\n");
}

TEST_F(PtyPort, PeerGoneIsAFailureNotAWait)
{
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    ASSERT_TRUE(port.config(115200, 8, 1, 'n'));
    close(master_);
    // Marked closed so that TearDown does not close it a second time.
    master_ = -1;
    char buf[8];
    int64_t start = get_time_ms();
    // With the master closed, both reads and the write fail with -1 instead of waiting out the
    // 60-second limit.
    EXPECT_EQ(port.readWithin(buf, 1, 60000), -1);
    EXPECT_EQ(port.readAll(buf, 8), -1);
    EXPECT_EQ(port.write("AT\r\n", 4), -1);
    EXPECT_LT(get_time_ms() - start, 30000) << "the read ended long before its time limit";
}

TEST_F(PtyPort, WriteResumesShortWrites)
{
    PosixSerial port;
    ASSERT_TRUE(port.open(path_.c_str()));
    ASSERT_TRUE(port.config(115200, 8, 1, 'n'));
    // Far more than the line buffers: the write goes out in parts as the peer reads.
    std::vector<uint8_t> data(256 * 1024);
    // Byte i holds i*7 mod 256; byte 37, for example, is 259 mod 256 = 3. Lost or reordered parts
    // therefore show in the final comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got;
    std::thread peer([&] {
        uint8_t buf[4096];
        while (got.size() < data.size()) {
            pollfd p = {master_, POLLIN, 0};
            // Five seconds of silence ends the reader, so join cannot hang if the write stalls.
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(port.write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    peer.join();
    EXPECT_EQ(got, data);
}

TEST_F(PtyPort, OwnerIsFoundAndStopped)
{
    pid_t pid = 0;
    std::string owner;
    PosixSerial self;
    ASSERT_TRUE(self.open(path_.c_str()));
    // The test's own open descriptor is not reported as the owner.
    EXPECT_FALSE(findPortOwner(path_, pid, owner)) << "this process is never its own port's holder";
    self.close();

    for (bool ignoreTerm : {false, true}) {
        SCOPED_TRACE(ignoreTerm ? "holder ignores SIGTERM" : "holder ends on SIGTERM");
        pid_t holder = start_holder(ignoreTerm);
        ASSERT_TRUE(findPortOwner(path_, pid, owner));
        EXPECT_EQ(pid, holder);
        EXPECT_FALSE(owner.empty());
        // While another process holds the port, openPort with false returns SERIAL_PORT_KEPT
        // rather than a descriptor.
        EXPECT_EQ(openPort(path_, false), SERIAL_PORT_KEPT);
        // The holder is expected to die by SIGTERM, or by SIGKILL when it ignores SIGTERM.
        EXPECT_TRUE(stopPortOwner(holder, path_));
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), ignoreTerm ? SIGKILL : SIGTERM);
        // Once reaped, the holder no longer shows as the owner.
        EXPECT_FALSE(findPortOwner(path_, pid, owner));
    }
}

TEST_F(PtyPort, OpenFailures)
{
    PosixSerial port;
    EXPECT_FALSE(port.open("/nonexistent/tty"));
    // A failed open leaves no descriptor behind.
    EXPECT_EQ(port.fd(), -1);
    pid_t holder = start_holder(false);
    EXPECT_EQ(openPort(path_, false), SERIAL_PORT_KEPT);
    end_holder(holder);
    // After the holder is killed and reaped, the same call yields a usable descriptor.
    int fd = openPort(path_, false);
    EXPECT_GE(fd, 0);
    close(fd);
}

}  // namespace
