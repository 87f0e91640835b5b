"""A mistyped option among otherwise good arguments: every command built on the
option grammar names the argument the user typed, prints its manual page and stops
with 255 before it does anything, so a run that reports failure has not acted (no
package loaded or saved, no output written, no prompt, no debug output). The same
line with the typo put right does act, which shows that the typo alone stopped it."""
import os
import shutil

from fwtest import EXAMPLES, FWTOOL, ToolTest, main

SETTINGS = os.path.join(os.path.dirname(FWTOOL), "settings")
DEF_OTP_KEY = os.path.join(SETTINGS, "def_otp_priv.pem")
PASSWORD = "0123456789abcdef0123456789abcdef"


def with_typo(args, typo, fix):
    """`args` with `typo` in place of `fix` (a list of arguments, or None to drop it)."""
    i = args.index(typo)
    return args[:i] + fix + args[i + 1:] if fix is not None else args[:i] + args[i + 1:]


# (the line with the typo, what the first line says, the typo's fix or None for
# none, the files the line would write or change). The first line is given whole
# where the typo could hide behind another argument: a list of values it used to
# join, a positional value it used to fill.
CASES = [
    (["image", "new.zip", "-i", "src", "-typo"], 'image: unknown option "-typo"', None, ["new.zip"]),
    (["image", "pkg.zip", "-spk", DEF_OTP_KEY, "-dt", "SHA1", "-st", "RSA1024", "-pm", "prim"],
     'image: unknown option "-pm"; unexpected argument "prim"', ["-pn"], ["pkg.zip"]),
    (["image", "pkg.zip", "-o", "prim", "prim.bin", "-xx"], 'image: unknown option "-xx"', ["-x"],
     ["prim.bin.hex"]),
    (["diff", "-f", "pkg.zip", "pkg2.zip", "-v", "2", "-r", "-o", "fota.bin", "-d", "-cpp", "1"],
     'diff: unknown option "-cpp"; unexpected argument "1"', ["-cp"], ["fota.bin"]),
    (["diff", "cfg.yaml", "-i", "old.bin", "new.bin", "-o", "out.patch", "--debug"],
     'diff: unknown option "--debug"', ["--debug-print"], ["out.patch"]),
    (["pack", "-i", "a.bin", "b.bin", "-n", "64", "-hvv", "2", "-o", "out.pack"],
     'pack: unknown option "-hvv"; unexpected argument "2"', ["-hv"], ["out.pack"]),
    (["kp", "out.kp", "-t", "RSA2048", "-k", "pub.pem", "-plain"], 'kp: unknown option "-plain"', ["-p"],
     ["out.kp"]),
    (["lfs", "fs.img", "-c", "tree", "-s", "262144", "-d", "--blocks", "4096"],
     'lfs: unknown option "--blocks"; unexpected argument "4096"', ["--block"], ["fs.img"]),
    (["debug", "-e", "a.bin", "enc.bin", "-pw", PASSWORD],
     'debug: unknown option "-pw"; unexpected argument "%s"' % PASSWORD, ["-p"], ["enc.bin"]),
    (["sig", "a.bin", "-s", "k.pem", "-ds", "SHA256", "-ss", "RSA2048", "-o", "out.sig", "-nn", "app"],
     'sig: unknown option "-nn"; unexpected argument "app"', ["-n"], ["out.sig"]),
    (["sigx", "a.bin", "-pvk", "k.pem", "-ss", "RSA2048", "-ds", "SHA256", "-ra", "0", "-o", "out.sigx", "-ivr", "1"],
     'sigx: unknown option "-ivr"; unexpected argument "1"', ["-iv"], ["out.sigx"]),
    (["combine", "-i", "a.bin,null,null", "b.bin,0x1000,xz", "-d", "-oo", "c.bin"],
     'combine: unknown option "-oo", did you mean the missing -o <output file>?', ["-o"], ["c.bin"]),
    (["key", "-t", "RSA2048", "-k", "pub.pem", "-o", "out.key", "-bin"], 'key: unknown option "-bin"', ["-b"],
     ["out.key"]),
    (["ihex", "-q", "a.bin", "o.c"], 'ihex: unknown option "-q", did you mean the missing (-e | -b | -s)?', ["-e"],
     ["o.c"]),
    (["csv", "in.csv", "-s", "-o", "cols", "-dd"], 'csv: unknown option "-dd"', ["-d"], ["cols"]),
    # The board commands would ask for the debugger's address, write .gdbinit or open
    # the port before anything else.
    (["flash", "pkg.zip", "-a", "-vv"], 'flash: unknown option "-vv"', None, [".gdbinit"]),
    (["flashbin", "-ep", "-f", "driver.elf", "--verfy"], 'flashbin: unknown option "--verfy"', None, [".gdbinit"]),
    (["uart", "nosuchport", "-t", "-ll"], 'uart: unknown option "-ll"', None, []),
]
# The board commands' fixed lines need a board: their typo lines are checked alone.
BOARD_COMMANDS = ("flash", "flashbin", "uart")


class ParseErrors(ToolTest):
    def setUp(self):
        super().setUp()
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
        self.assertEqual(self.fw("image", "pkg.zip", "-i", "src").status, 0)
        shutil.copy(self.path("pkg.zip"), self.path("pkg2.zip"))
        shutil.copy(os.path.join(EXAMPLES, "diffconfig.yaml"), self.path("cfg.yaml"))
        for name, size in (("a.bin", 3000), ("b.bin", 2000)):
            self.write(name, b"\0\0\0\0ZEVO" + os.urandom(size))
        self.write("old.bin", b"o" * 9000)
        self.write("new.bin", b"o" * 6000 + b"n" * 3000)
        self.write("tree/f.txt", "file in the tree\n")
        self.write("in.csv", "sn,mac\n1,aa\n2,bb\n")
        self.sh("openssl", "genrsa", "-out", "k.pem", "2048")
        self.sh("openssl", "rsa", "-in", "k.pem", "-pubout", "-out", "pub.pem")

    def manual_page(self, command):
        """The command's manual page, as a run without arguments prints it after its
        first line."""
        return self.fw(command).text.split("\n", 1)[1]

    def test_a_mistyped_option_stops_the_run_before_it_acts(self):
        for args, first_line, fix, outputs in CASES:
            command = args[0]
            with self.subTest(args=args):
                before = {name: self.read(name) for name in sorted(os.listdir(self.tmp))
                          if os.path.isfile(self.path(name))}
                r = self.fw(*args, stdin=b"127.0.0.1:1\n")
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.text, first_line + "\n" + self.manual_page(command), r)
                after = {name: self.read(name) for name in sorted(os.listdir(self.tmp))
                         if os.path.isfile(self.path(name))}
                self.assertEqual(after, before)
                for output in outputs:
                    if output not in before:
                        self.assertFalse(os.path.exists(self.path(output)), output)
                if command in BOARD_COMMANDS:
                    continue
                typo = next(a for a in args if a.startswith("-") and '"%s"' % a in first_line)
                r = self.fw(*with_typo(args, typo, fix))
                self.assertEqual(r.status, 0, r)
                for output in outputs:
                    self.assertTrue(os.path.exists(self.path(output)), output)
                    if output in before:
                        self.assertNotEqual(self.read(output), before[output], output)


if __name__ == "__main__":
    main()
