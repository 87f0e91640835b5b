/*
 * Implements Serial on a termios device opened non-blocking, with every wait done by poll against
 * a millisecond deadline from time_left. openPort clears holders, asking the user when allowed,
 * and keeps a descriptor only when tcgetattr succeeds on it; open and listPorts build on it. read,
 * readAll and readWithin all end in readWithin's poll-then-read loop, and write resumes short
 * writes.
 */
#include "flash/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/common.h"
#include "flash/port_owner.h"

namespace {

// How long a write may wait for the line to take more bytes before it gives up.
constexpr int kWriteStallMs = 5000;
constexpr int kScanPorts = 10;
const char* const kScanPatterns[] = {"/dev/ttyUSB%d", "/dev/ttyS%d"};

// Only a y or Y answer stops the holder: a bare line feed, end of input or
// anything else keeps it. The whole answer line is consumed.
bool user_agrees()
{
    // Only the first character decides; the rest of the line is read and dropped so it cannot
    // answer a later prompt.
    int first = getchar();
    for (int c = first; c != '\n' && c != EOF;) c = getchar();
    return first == 'y' || first == 'Y';
}

speed_t speed_of(int baudRate, bool& known)
{
    static const struct {
        int baud;
        speed_t speed;
    } kSpeeds[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
                   {4800, B4800},     {2400, B2400},   {1200, B1200},   {300, B300}};
    // A rate not in the table leaves known false, and config then keeps the port's current speed.
    for (const auto& s : kSpeeds) {
        if (s.baud == baudRate) {
            known = true;
            return s.speed;
        }
    }
    known = false;
    return B0;
}

// Milliseconds left of a wait of timeoutMs that began at start (-1: for ever).
int time_left(int64_t start, int timeoutMs)
{
    if (timeoutMs < 0) return -1;
    // E.g. a 1000 ms wait begun 300 ms ago has 700 left; past the deadline this gives 0, so poll
    // only checks.
    return static_cast<int>(std::max<int64_t>(0, timeoutMs - (get_time_ms() - start)));
}

// 1 when fd is ready for `events`, 0 when the time ran out, -1 on failure or a
// hang-up without the wanted readiness.
int wait_ready(int fd, short events, int timeoutMs)
{
    const int64_t start = get_time_ms();
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, time_left(start, timeoutMs));
        // A signal restarts the poll with only the remaining time.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? -1 : 0;
        // Readiness without the wanted events, such as a hang-up or error alone, gives -1.
        return (p.revents & events) ? 1 : -1;
    }
}

std::string scan_name(const char* pattern, int i)
{
    char path[32];
    snprintf(path, sizeof path, pattern, i);
    return path;
}

}  // namespace

int openPort(const std::string& device, bool askHolder)
{
    pid_t pid;
    std::string owner;
    // Loops because after one holder stops another may hold the port; each is asked about in turn.
    while (findPortOwner(device, pid, owner)) {
        if (!askHolder) return SERIAL_PORT_KEPT;
        printf("%s used by %s, Force close? (y/N)", device.c_str(), owner.c_str());
        fflush(stdout);
        if (!user_agrees() || !stopPortOwner(pid, device)) return SERIAL_PORT_KEPT;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    struct termios attrs;
    // tcgetattr fails on a device that is not a terminal, so such a descriptor is closed and
    // refused.
    if (fd >= 0 && tcgetattr(fd, &attrs) == 0) return fd;
    int error = errno;
    if (fd >= 0) ::close(fd);
    // Restores the errno of open or tcgetattr, which close may have changed, for the caller's
    // message.
    errno = error;
    return SERIAL_OPEN_FAILED;
}

bool PosixSerial::open(const char* name)
{
    // Any port already open is closed first, even when the new open then fails.
    close();
    if (name) {
        m_name = name;
        m_fd = openPort(m_name, true);
        if (m_fd >= 0) return true;
        if (m_fd == SERIAL_PORT_KEPT)
            printf("%s is in use by another process\n", name);
        else
            printf("%s: %s\n", name, strerror(errno));
        printf("open serial %s failed, please check.\n", name);
        // SERIAL_PORT_KEPT (-2) is not left in m_fd, which is -1 whenever no port is open.
        m_fd = -1;
        return false;
    }
    // Scan order is ttyUSB0, ttyS0, ttyUSB1, ttyS1 and so on up to 9, without asking holders; on
    // failure m_name keeps the last path tried.
    for (int i = 0; i < kScanPorts; ++i) {
        for (const char* pattern : kScanPatterns) {
            m_name = scan_name(pattern, i);
            int fd = openPort(m_name, false);
            if (fd >= 0) {
                m_fd = fd;
                return true;
            }
        }
    }
    return false;
}

bool PosixSerial::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

std::vector<std::string> PosixSerial::listPorts()
{
    m_ports.clear();
    for (int i = 0; i < kScanPorts; ++i) {
        for (const char* pattern : kScanPatterns) {
            std::string path = scan_name(pattern, i);
            int fd = openPort(path, false);
            // At most one path per number: a held ttyUSB<n>, or one that opens, skips ttyS<n>.
            if (fd == SERIAL_PORT_KEPT) break;
            if (fd >= 0) {
                m_ports.push_back(path);
                ::close(fd);
                break;
            }
        }
    }
    return m_ports;
}

bool PosixSerial::config(int baudRate, int dataBits, int stopBits, char parity)
{
    // Pending output is sent and both queues emptied before the settings change.
    tcdrain(m_fd);
    tcflush(m_fd, TCIOFLUSH);
    struct termios t;
    if (tcgetattr(m_fd, &t) != 0) {
        fprintf(stderr, "Serial config tcgetattr error.\n");
        return false;
    }
    bool known;
    speed_t speed = speed_of(baudRate, known);
    if (known) {
        if (cfsetispeed(&t, speed) != 0) fprintf(stderr, "Serial config cfsetispeed error\n");
        if (cfsetospeed(&t, speed) != 0) fprintf(stderr, "Serial config cfsetospeed error\n");
    }
    t.c_cflag &= ~CSIZE;
    switch (dataBits) {
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: fprintf(stderr, "Unsupported data size\n"); return false;
    }
    switch (parity) {
    case 'n':
    case 'N':
        t.c_cflag &= ~PARENB;
        t.c_iflag &= ~INPCK;
        break;
    case 'o':
    case 'O':
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
        break;
    case 'e':
    case 'E':
        t.c_cflag |= PARENB;
        t.c_cflag &= ~PARODD;
        t.c_iflag |= INPCK;
        break;
    case 's':
    case 'S':
        t.c_cflag &= ~(PARENB | CSTOPB);
        break;
    default: fprintf(stderr, "Unsupported parity\n"); return false;
    }
    switch (stopBits) {
    case 1: t.c_cflag &= ~CSTOPB; break;
    case 2: t.c_cflag |= CSTOPB; break;
    default: fprintf(stderr, "Unsupported stop bits\n"); return false;
    }
    if (parity != 'n') t.c_iflag |= INPCK;
    // A local line that receives: no modem control, no flow control, no line editing.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
    t.c_oflag &= ~OPOST;
    t.c_iflag &= ~(IXON | ICRNL | IGNCR | INLCR);
    // VTIME counts tenths of a second: 150 is 15 s, the same as m_timeoutMs below.
    t.c_cc[VTIME] = 150;
    t.c_cc[VMIN] = 0;
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) {
        fprintf(stderr, "Serial config tcsetattr error.\n");
        return false;
    }
    m_timeoutMs = 15000;
    return true;
}

bool PosixSerial::setTimeout(int seconds)
{
    struct termios t;
    if (tcgetattr(m_fd, &t) != 0) return false;
    // Negative seconds count as 0, so read then only takes data already waiting.
    seconds = std::max(seconds, 0);
    // VTIME holds tenths of a second up to 255; e.g. 3 s gives 30.
    t.c_cc[VTIME] = static_cast<cc_t>(std::min(seconds * 10, 255));
    t.c_cc[VMIN] = 0;
    if (tcsetattr(m_fd, TCSANOW, &t) != 0) return false;
    m_timeoutMs = seconds * 1000;
    return true;
}

int PosixSerial::readWithin(void* buffer, int n, int timeoutMs)
{
    if (m_fd < 0 || n < 0) return -1;
    // A zero count returns at once without polling.
    if (n == 0) return 0;
    const int64_t start = get_time_ms();
    for (;;) {
        int ready = wait_ready(m_fd, POLLIN, time_left(start, timeoutMs));
        if (ready <= 0) return ready;
        ssize_t got = ::read(m_fd, buffer, static_cast<size_t>(n));
        if (got > 0) return static_cast<int>(got);
        // Readiness without data, or an interrupted read, waits again with the time that is left.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return -1;  // end of file: the other end is gone
    }
}

int PosixSerial::read(void* buffer, int n)
{
    return readWithin(buffer, n, m_timeoutMs);
}

int PosixSerial::readAll(void* buffer, int n)
{
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    for (int got = 0; got < n;) {
        // Each piece waits without a deadline, so this returns only once n bytes came or the port
        // failed.
        int r = readWithin(bytes + got, n - got, -1);
        if (r <= 0) return -1;
        got += r;
    }
    return n;
}

int PosixSerial::write(const void* buffer, int n)
{
    if (m_fd < 0 || n < 0) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    int done = 0;
    while (done < n) {
        ssize_t w = ::write(m_fd, bytes + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += static_cast<int>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (!(w < 0 && errno == EAGAIN && wait_ready(m_fd, POLLOUT, kWriteStallMs) > 0)) {
            break;
        }
    }
    // A partial write returns its count: 60 of 100 bytes before a stall gives 60; nothing sent
    // gives -1.
    return done > 0 || n == 0 ? done : -1;
}
