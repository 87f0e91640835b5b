"""QEMU's riscv32 virt board as the target of the flash and flashbin commands: the
tool's built-in driver for it (chip qemu-riscv32-virt) runs in the board's RAM,
Debian's gdb-multiarch stands in for riscv64-unknown-elf-gdb, and the board's
parallel flash (32 MiB at 0x20000000, blocks of 256 KiB) is a file that QEMU writes
through as the flash is programmed."""
import os
import shutil
import signal
import socket
import subprocess
import time

import gdbboard

DRIVER = os.path.join(gdbboard.DRIVER_DIR, "qemu_riscv32_virt_driver.elf")  # the one built into the tool
QEMU = "qemu-system-riscv32"
GDB = "gdb-multiarch"
FLASH_BASE = 0x20000000
FLASH_SIZE = 32 << 20
BLOCK = 0x40000

# The package's storage types know NOR flash only by "spinor"; the board's is parallel.
PACKAGE_HEAD = """chip: qemu-riscv32-virt
mtb_version: 4
storages:
  - name: spinor
    sector: 0x40000
    size: 0x2000000
    base_address: 0x20000000
partitions:
"""


def missing_tools():
    """The programs the board needs that this machine lacks (make test installs them)."""
    return [p for p in (QEMU, GDB) if not shutil.which(p)]


def write_package(test, partitions, files, name="image.zip"):
    """An image package for the board's chip (see gdbboard.write_package)."""
    return gdbboard.write_package(test, partitions, files, name, PACKAGE_HEAD)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True once a socket listens on 127.0.0.1:port (read from the kernel's table, so
    that no connection reaches the board's debug server before the tool's)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, state = fields[1], fields[3]
            if state == "0A" and address == "0100007F:%04X" % port:
                return True
    return False


class Board:
    def __init__(self, test, read_only=False):
        self.test = test
        self.read_only = read_only
        self.flash = test.path("pflash.img")
        self.toolchain = test.path("toolchain")
        self.home = test.path("home")  # no init file of the user's
        os.makedirs(self.toolchain, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        os.symlink(shutil.which(GDB), os.path.join(self.toolchain, "riscv64-unknown-elf-gdb"))

    def fill(self, data):
        with open(self.flash, "wb") as f:
            f.write(data)

    def contents(self):
        with open(self.flash, "rb") as f:
            return f.read()

    def start(self):
        """Starts the board halted with its debug server on a free port; returns the
        QEMU process and the port."""
        drive = "if=pflash,format=raw,unit=0,file=" + self.flash + (",readonly=on" if self.read_only else "")
        for _ in range(5):  # another program may take the port first
            port = free_port()
            log = open(self.test.path("qemu.%d.log" % port), "w+")
            self.test.addCleanup(log.close)
            qemu = subprocess.Popen([QEMU, "-M", "virt", "-bios", "none", "-nographic", "-S", "-gdb",
                                     "tcp:127.0.0.1:%d" % port, "-drive", drive, "-monitor", "none",
                                     "-serial", "none"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True)
            self.test.addCleanup(self.stop, qemu)
            deadline = time.monotonic() + 120  # a busy machine may start it slowly
            while time.monotonic() < deadline and qemu.poll() is None and not listening(port):
                time.sleep(0.02)
            if qemu.poll() is None and listening(port):
                return qemu, port
            self.stop(qemu)
            log.seek(0)
            reason = log.read()
        self.test.fail("the board did not start: " + reason)

    @staticmethod
    def stop(qemu):
        """Ends the board by its process id; the flash file is complete afterwards."""
        if qemu.poll() is None:
            os.kill(qemu.pid, signal.SIGTERM)
            try:
                qemu.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.kill(qemu.pid, signal.SIGKILL)
        qemu.wait()

    def run(self, *args, port=None, **kw):
        """The tool with the toolchain directory and an init file that reaches the board:
        the board on `port`, left running, or else one started for this run and ended
        when the tool is done."""
        qemu = None
        if port is None:
            qemu, port = self.start()
        init = self.test.write("board.gdb", "target remote 127.0.0.1:%d\n" % port)
        kw.setdefault("timeout", 600)
        try:
            return self.test.fw(*args, "-p", self.toolchain, "-x", init,
                                env={"HOME": self.home, "DEBUGINFOD_URLS": ""}, **kw)
        finally:
            if qemu:
                self.stop(qemu)
