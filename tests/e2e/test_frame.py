"""Dispatch, help and version from the outside, and what every command shares: the
line that names an argument not understood, the output kept when a run is
interrupted, and a write past the file-size limit."""
import ctypes
import fcntl
import os
import resource
import select
import signal
import subprocess
import zipfile

from fwtest import EXAMPLES, FWTOOL, RUNNER, Result, ToolTest, main

# Each command with what it needs before its options, so that "-0" can't be taken for
# one of its values.
COMMAND_LINES = [
    ["flash", "pkg.zip"], ["image", "pkg.zip"], ["diff", "cfg.yaml", "-i", "old.bin", "new.bin"],
    ["debug", "-e", "in.bin", "out.bin"], ["uart", "nosuchport", "-t"], ["ihex", "-e", "in.bin", "out.hex"],
    ["csv", "in.csv", "-s"], ["key", "-t", "RSA", "-k", "pub.pem", "-o", "out.bin"], ["sig", "in.bin", "-o", "out.bin"],
    ["sigx", "in.bin", "-pvk", "k.pem", "-ss", "RSA", "-ds", "SHA256", "-o", "out.bin"],
    ["kp", "out.kp", "-t", "BMTB_ADDR", "-k", "addr.bin"], ["pack", "-i", "a.bin", "-o", "out.pack"],
    ["combine", "-i", "a.bin", "-o", "out.bin"], ["lfs", "img.bin", "-l", "-s", "65536"], ["flashbin", "-f", "drv.elf"],
]

IN_OPEN = 0x20

# Names from images as they are shown: a right-to-left override would turn the rest of
# the name around, a line separator or zero-width space hide in it, and a backslash
# would make a name look escaped when it is not.
SHOWN_NAMES = {
    "x\u202egpj.exe": "x\\u202egpj.exe",
    "\\x1b": "\\\\x1b",
    "line\u2028sep\u200b": "line\\u2028sep\\u200b",
}
# A name that can't be a file name (a backslash), with a format character in it.
UNSAFE_NAME, UNSAFE_SHOWN = "x\u202egpj\\exe", "x\\u202egpj\\\\exe"


def wait_until_opened(path, start, timeout=120):
    """Starts a process with `start` and returns it once it has opened `path`."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    assert watch >= 0, ctypes.get_errno()
    try:
        assert libc.inotify_add_watch(watch, path.encode(), IN_OPEN) >= 0, ctypes.get_errno()
        proc = start()
        if select.select([watch], [], [], timeout)[0]:
            return proc
        proc.kill()
        proc.wait()
        raise AssertionError("%s was never opened" % path)
    finally:
        os.close(watch)

USAGES = [
    "help [cmd]",
    "version",
    "flash <image.zip> [-e <partition> | -r <partition> | -w <partition> | -k]",
    "image <image.zip> [-i <file or directory>] [-o <partitoin> <filename>] [-a <directory>] [-s <sn> | -l]",
    "diff  <image_v1.0.zip> <image_v2.0.zip>",
    "debug", "uart <serial name>", "ihex", "csv", "key ...", "sig ...", "sigx ...", "kp ...",
    "pack ...", "combine ...", "lfs ...", "ext4 ...",
    "flashbin <image.bin> <address> <size> <flash_elf>",
]
ALL_USAGE = "".join("\t%s\n" % u for u in USAGES)


class Frame(ToolTest):
    def link(self, name):
        p = self.path(name)
        os.symlink(os.environ["FWTOOL"], p)
        return p

    def test_usage_list_without_or_with_unknown_command(self):
        for args in ([], ["x"], ["images"], ["helpme"]):
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.out, ALL_USAGE)

    def test_help_exact_names(self):
        cases = [(["help", "flashbin"], "\tflashbin <image.bin> <address> <size> <flash_elf>\n"),
                 (["help", "flash"], "\t" + USAGES[2] + "\n"),
                 (["help", "sig"], "\tsig ...\n"),
                 (["help", "fl"], "no such command\n"),
                 (["help"], ALL_USAGE),
                 (["help", "a", "b"], ALL_USAGE),
                 ([""], ALL_USAGE)]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertEqual((r.status, r.out), (0, expected))

    def test_prefix_selects_first_row(self):
        # Without arguments a command prints its manual page under the word it was
        # started by (after the line that says what is missing), which shows the row chosen.
        def synopsis(word):
            return self.fw(word).out.splitlines()[2].split(None, 1)
        for word, expected in [("i", "image"), ("s", "sig"), ("sigx", "sigx"), ("c", "csv"),
                               ("co", "combine"), ("flashb", "flashbin"), ("u", "uart")]:
            with self.subTest(word=word):
                self.assertEqual(synopsis(word), [word, synopsis(expected)[1]])
        self.assertEqual(self.fw("v").out.splitlines()[0], "v1.0.51")

    def test_version_format(self):
        r = self.fw("version", "ignored")
        self.assertEqual(r.status, 0)
        lines = r.out.split("\n")
        self.assertEqual(lines[0], "v1.0.51")
        self.assertRegex(lines[1], r"^[A-Z][a-z]{2} [ 1-3]\d \d{4},\d\d:\d\d:\d\d$")
        self.assertEqual(lines[2:], [""])

    def test_program_name_dispatch_through_link(self):
        r = self.fw("help", program=self.link("help"))
        self.assertEqual(r.out, "\t" + USAGES[0] + "\n")
        r = self.fw(program=self.link("version"))
        self.assertEqual(r.out.splitlines()[0], "v1.0.51")
        # A program name that is no command falls back to the first argument.
        r = self.fw("help", "kp", program=self.link("mytool"))
        self.assertEqual(r.out, "\tkp ...\n")


    def test_a_parse_error_names_what_was_not_understood_before_the_manual(self):
        cases = [(line + ["-0"], '%s: unknown option "-0"' % line[0]) for line in COMMAND_LINES] + [
            (["diff", "cfg.yaml", "-i", "old.bin", "new.bin", "-0", "out.patch"],
             'diff: unknown option "-0"; unexpected argument "out.patch"'),
            (["diff", "cfg.yaml", "-i", "old.bin"], "diff: missing <newFile> after -i"),
            (["image", "pkg.zip", "-i", "src", "-e", "out"], "image: -i and -e can't be given together"),
            (["kp", "out.kp", "-t", "BMTB_ADDR", "-k", "addr.bin", "-s", "-s"], "kp: -s given more than once"),
            (["lfs", "-l", "img.bin", "-s", "65536"], "lfs: -l must come after <fs image file>"),
            (["key", "-t", "RSA", "-k", "pub.pem"], "key: missing -o <out file>"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertNotEqual(r.status, 0, r)
                self.assertEqual(r.text.splitlines()[:2], [line, "SYNOPSIS"], r)

    def test_lines_printed_before_an_interrupt_reach_a_redirected_log(self):
        # The run prints its road, then waits for the package that another run holds.
        self.fw("image", "pkg.zip", "-i", os.path.join(EXAMPLES, "package"))
        self.write("old.bin", b"o" * 3000)
        self.write("new.bin", b"n" * 3000)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig), open(self.path("pkg.zip"), "rb") as held, \
                    open(self.path("log.txt"), "wb") as log:
                fcntl.flock(held, fcntl.LOCK_EX)
                proc = wait_until_opened(self.path("pkg.zip"), lambda: subprocess.Popen(
                    RUNNER + [FWTOOL, "diff", "pkg.zip", "-i", "old.bin", "new.bin", "-o", "out.patch"],
                    cwd=self.tmp, stdout=log, stderr=subprocess.DEVNULL))
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=120), -sig)
                self.assertEqual(self.read("log.txt"), b"pkg.zip|old.bin|new.bin|out.patch\nload:pkg.zip\n")

    def test_a_write_past_the_file_size_limit_fails_and_says_why(self):
        self.write("a.bin", os.urandom(60000))
        self.write("b.bin", os.urandom(60000))
        limit = 20 * 1024

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

        for args, output in ((["image", "pkg.zip", "-i", os.path.join(EXAMPLES, "package")], "pkg.zip"),
                             (["pack", "-i", "a.bin", "b.bin", "-o", "out.pack"], "out.pack")):
            with self.subTest(args=args):
                before = sorted(os.listdir(self.tmp))
                r = Result(subprocess.run(RUNNER + [FWTOOL] + args, cwd=self.tmp, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, preexec_fn=limited, timeout=120))
                self.assertGreater(r.status, 0, r)
                self.assertIn("Can't %s %s: File too large" % ("save" if args[0] == "image" else "write", output),
                              r.text)
                self.assertEqual(sorted(os.listdir(self.tmp)), before)


    def test_names_from_images_are_shown_escaped(self):
        for name in SHOWN_NAMES:
            self.write(os.path.join("tree", name), b"x")
        with open(self.path("ext4.img"), "wb") as f:
            f.truncate(8 << 20)
        self.assertEqual(self.fw("lfs", "lfs.img", "-c", "tree", "-s", "262144", "-b", "4096").status, 0)
        self.assertEqual(self.fw("ext4", "-i", "ext4.img", "-d", "tree", "-e", "2").status, 0)
        listings = (
            (["lfs", "lfs.img", "-l", "-s", "262144", "-b", "4096"],
             lambda out: {line.split("\t")[1][1:] for line in out.splitlines() if line[0].isdigit()}),
            (["ext4", "-i", "ext4.img", "-l"],
             lambda out: {line[len("  [fil] "):] for line in out.splitlines() if line.startswith("  [fil] ")}),
            # "<image name>\t > ./out/<host name>\tsize: 1 Bytes": both names.
            (["lfs", "lfs.img", "-u", "out", "-s", "262144", "-b", "4096"],
             lambda out: {name for line in out.splitlines() if "\t > ./out/" in line
                          for name in (line.split("\t")[0], line.split("\t")[1][len(" > ./out/"):])}),
        )
        for args, names in listings:
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(names(r.out), set(SHOWN_NAMES.values()), r)
        # Names that are refused are named as they are shown.
        with zipfile.ZipFile(self.path("pkg.zip"), "w") as z:
            z.writestr("config.yaml", "chip: linux\n")
            z.writestr(UNSAFE_NAME, b"x")
        self.write("in.csv", (UNSAFE_NAME + ",ok\n1,2\n").encode())
        for args, said in ((["image", "pkg.zip", "-e", "out"], 'entry name "%s" is not a safe member name'),
                           (["csv", "in.csv", "-s"], "The header [%s] of column 1 can't be used as a file name.")):
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertIn(said % UNSAFE_SHOWN, r.text, r)
                self.assertNotIn(UNSAFE_NAME, r.out)


if __name__ == "__main__":
    main()
