"""The deliverable is self-contained: it loads nothing but the C library's own parts
(libc, libm, the loader). A copied executable then starts on a machine that has none
of the other libraries."""
import os
import re
import subprocess
import unittest

from fwtest import FWTOOL, RUNNER

C_LIBRARY = re.compile(r"^(libc\.so\.6|libm\.so\.6|ld-linux[-\w.]*\.so\.\d+|linux-(vdso|gate)\.so\.1)$")


def allowed(name):
    return bool(C_LIBRARY.match(name))


class DeliverableLibraries(unittest.TestCase):
    def readelf(self, option):
        return subprocess.run(["readelf", option, FWTOOL], check=True, stdout=subprocess.PIPE,
                              universal_newlines=True).stdout

    def test_needs_only_the_c_library(self):
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", self.readelf("-d"))
        self.assertIn("libc.so.6", needed)
        self.assertEqual([n for n in needed if not allowed(n)], [])

    def test_loader_maps_only_the_c_library(self):
        # What ldd shows, asked of the executable's own loader (under the emulator for
        # fwtool32 where the kernel cannot run it).
        interp = re.search(r"program interpreter: ([^\]]+)\]", self.readelf("-l")).group(1)
        listing = subprocess.run(RUNNER + [interp, "--list", FWTOOL], check=True, stdout=subprocess.PIPE,
                                 universal_newlines=True).stdout
        loaded = [os.path.basename(line.split()[0]) for line in listing.splitlines() if line.strip()]
        self.assertIn("libc.so.6", loaded)
        self.assertEqual([n for n in loaded if not allowed(n)], [], listing)


if __name__ == "__main__":
    unittest.main()
