"""Dispatch, help and version from the outside."""
import os

from fwtest import ToolTest, main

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


if __name__ == "__main__":
    main()
