"""A simulated board for the flash and flashbin commands: the project's host flash
driver runs under gdbserver on the loopback interface, the real gdb stands in for
the target toolchain's debugger, and the flash is a file (FWTOOL_FLASH_FILE, with
".1" to ".3" for the eMMC areas)."""
import io
import os
import re
import shutil
import signal
import subprocess
import time
import zipfile

DRIVER_DIR = os.environ.get("FWTOOL_FLASH_DRIVER_DIR", "")
HOST_DRIVER = os.path.join(DRIVER_DIR, "linux_flash_driver.elf")  # the one built into the tool
ERASE_UNIT_DRIVER = os.path.join(DRIVER_DIR, "linux_flash_driver_erase_unit.elf")  # 4 KiB buffer and erase unit
ERASE_UNIT = 0x1000
GDB = "zevo-abiv2-elf-gdb"

# Hardware breakpoints do not fire in a virtual machine: hb becomes a software one.
# The working directory's .gdbinit (written by the tool's prompt) may be read.
HOME_GDBINIT = """set confirm off
set auto-load safe-path /
define hb
break $arg0
end
"""


PACKAGE_HEAD = """chip: linux
mtb_version: 4
storages:
  - name: spinor
    sector: 4096
    size: 0x100000
    base_address: 0
partitions:
"""


def pattern(n, seed=1):
    """n bytes that differ from one place to the next and with the seed."""
    return bytes((i * 7 + seed * 13 + (i >> 8)) & 0xFF for i in range(n))


def write_package(test, partitions, files, name="image.zip", head=PACKAGE_HEAD):
    """An image package, by default for the host driver's chip: `partitions` are the
    config.yaml lines of its partition list after `head`, `files` its members by name."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("config.yaml", head + partitions)
        for member, data in files.items():
            z.writestr(member, data)
    return test.write(name, buf.getvalue())


class Board:
    def __init__(self, test):
        self.test = test
        self.flash = test.path("flash.img")
        self.toolchain = test.path("toolchain")
        self.home = test.path("home")
        os.makedirs(self.toolchain, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        os.symlink(shutil.which("gdb"), os.path.join(self.toolchain, GDB))
        with open(os.path.join(self.home, ".gdbinit"), "w") as f:
            f.write(HOME_GDBINIT)

    def serve(self, driver=HOST_DRIVER, fault=None):
        """Starts the driver under a gdbserver for one debugger run; returns its port."""
        env = dict(os.environ, FWTOOL_FLASH_FILE=self.flash)
        if fault:
            env["FWTOOL_FLASH_FAULT"] = fault
        log_path = self.test.path("gdbserver.%d.log" % time.monotonic_ns())
        with open(log_path, "w") as log:
            server = subprocess.Popen(["gdbserver", "--once", "127.0.0.1:0", driver], stdout=log, stderr=log,
                                      stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        self.test.addCleanup(self._stop, server, log_path)
        deadline = time.monotonic() + 120  # a busy machine may start it slowly
        while time.monotonic() < deadline:
            with open(log_path) as f:
                port = re.search(r"Listening on port (\d+)", f.read())
            if port:
                return int(port.group(1))
            time.sleep(0.02)
        self.test.fail("gdbserver did not start: " + open(log_path).read())

    @staticmethod
    def _stop(server, log_path):
        with open(log_path) as f:
            driver = re.search(r"pid = (\d+)", f.read())
        for pid in ([int(driver.group(1))] if driver else []):
            try:
                os.kill(pid, signal.SIGKILL)  # a driver left hanging
            except ProcessLookupError:
                pass
        try:
            os.killpg(server.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        server.wait()

    def init_file(self, port):
        return self.test.write("board.gdb", "target remote 127.0.0.1:%d\n" % port)

    def env(self):
        return {"HOME": self.home, "DEBUGINFOD_URLS": ""}

    def run(self, *args, fault=None, **kw):
        """The tool with the board's debugger and an init file that reaches a fresh server,
        which runs the driver given with -f, else the one built into the tool."""
        driver = args[args.index("-f") + 1] if "-f" in args else HOST_DRIVER
        port = self.serve(driver, fault)
        return self.test.fw(*args, "-p", self.toolchain, "-x", self.init_file(port), env=self.env(), **kw)

    def fill(self, data, area=0):
        with open(self.flash + ("" if area == 0 else ".%d" % area), "wb") as f:
            f.write(data)

    def contents(self, area=0):
        with open(self.flash + ("" if area == 0 else ".%d" % area), "rb") as f:
            return f.read()
