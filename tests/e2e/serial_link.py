"""Serial lines for the uart tests: pseudo-terminal pairs whose slave end the tool
opens by name while the test holds the master end, and a relay that joins two
pairs into one line between two tool processes."""
import errno
import os
import select
import termios
import threading
import time

POLL_S = 0.02


class PtyLine:
    """A pseudo-terminal pair. The test keeps only the master; the slave is closed
    again at once, so that no process of the test holds the port the tool opens."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def read_some(self, timeout):
        """The bytes that arrive within `timeout` seconds (b"" when none). While no
        process has the slave open the master reports a hang-up: keep waiting."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], min(POLL_S, max(0, deadline - time.monotonic())))
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                time.sleep(POLL_S)
                continue
            if data:
                return data
        return b""

    def read_exactly(self, n, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < n and time.monotonic() < deadline:
            data += self.read_some(min(deadline - time.monotonic(), 0.2))
        return data

    def write(self, data):
        os.write(self.master, data)


def holds(pid, path):
    """Whether process `pid` has `path` open."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(os.path.join(fd_dir, name)) == path:
                return True
        except OSError:
            pass
    return False


def wait_until_configured(proc, line, timeout=120):
    """Waits until the process has opened the line's port and configured it. The
    configuration discards input that came before it, so only then may the test send;
    a configured port is in raw mode, which the master end shows as well."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if holds(proc.pid, line.path) and not termios.tcgetattr(line.master)[3] & termios.ICANON:
            return True
        time.sleep(POLL_S)
    return False


class Relay(threading.Thread):
    """Copies what arrives on one line's master to another's, like a cable between
    the two slave ends."""

    def __init__(self, source, sink):
        super().__init__(daemon=True)
        self.source, self.sink = source, sink
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            data = self.source.read_some(0.1)
            if data:
                self.sink.write(data)

    def stop(self):
        self.stopping.set()
        self.join()
