"""Shared frame of the end-to-end tests: runs the built executable (natively or
under the emulator CMake chose) in a scratch directory and decodes its output."""
import ctypes
import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

FWTOOL = os.path.abspath(os.environ["FWTOOL"])
RUNNER = shlex.split(os.environ.get("FWTOOL_RUNNER", ""))
SOURCE_DIR = os.environ.get("FWTOOL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
ANSI = re.compile(r"\x1b\[[0-9;]*m")
STAMP = re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ", re.M)


def plain(text):
    """Output without colour escapes, time stamps and carriage returns."""
    return STAMP.sub("", ANSI.sub("", text)).replace("\r", "")


def lzo1z_decode(imcp):
    """The image an IMCP image holds, decoded by liblzo2."""
    lzo = ctypes.CDLL("liblzo2.so.2")
    plain_len, stream_len = struct.unpack_from("<II", imcp, 12)
    out = ctypes.create_string_buffer(plain_len + plain_len // 16 + 67)
    out_len = ctypes.c_size_t(len(out))
    rc = lzo.lzo1z_decompress_safe(ctypes.c_char_p(imcp[20:20 + stream_len]), ctypes.c_size_t(stream_len), out,
                                   ctypes.byref(out_len), None)
    assert rc == 0, rc
    return out.raw[:out_len.value]


def damage_member(path, name, at):
    """Flips a bit of byte `at` of a stored member's data in the ZIP at `path`, so that
    the member no longer matches its CRC-32."""
    with zipfile.ZipFile(path) as z:
        offset = z.getinfo(name).header_offset
    with open(path, "r+b") as f:
        f.seek(offset + 26)
        name_len, extra_len = struct.unpack("<HH", f.read(4))
        f.seek(offset + 30 + name_len + extra_len + at)
        byte = f.read(1)[0]
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte ^ 0x40]))


class Result:
    def __init__(self, proc):
        self.status = proc.returncode
        self.raw = proc.stdout
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.text = plain(self.out)

    def __repr__(self):
        return "status=%d\nstdout:\n%s\nstderr:\n%s" % (self.status, self.out, self.err)


def run_tool(args, cwd=None, program=None, stdin=b"", env=None, timeout=120, one_processor=False):
    """Runs the tool with `args`; `program` replaces the executable path (a link);
    `one_processor` lets it run on one of the processors this process may use only."""
    exe = program or FWTOOL
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    pin = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] if one_processor else []
    proc = subprocess.run(pin + RUNNER + [exe] + [str(a) for a in args], cwd=cwd, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env, timeout=timeout)
    return Result(proc)


class ToolTest(unittest.TestCase):
    """A test case with a scratch directory of its own, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fwtool_e2e_")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def fw(self, *args, **kw):
        kw.setdefault("cwd", self.tmp)
        return run_tool(list(args), **kw)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return p

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def sh(self, *cmd, check=True, **kw):
        """Runs a peer program (openssl, unzip, xz ...) and returns its CompletedProcess."""
        kw.setdefault("cwd", self.tmp)
        proc = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
        if check and proc.returncode != 0:
            self.fail("%s failed (%d): %s" % (" ".join(cmd), proc.returncode, proc.stderr.decode()))
        return proc


def main():
    unittest.main(verbosity=2)
