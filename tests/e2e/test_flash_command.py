"""The flash and flashbin commands up to the debugger: package loading, the init-file
prompt, and every refusal that comes before a debugger is started (or instead of it)."""
import os

from fwtest import ToolTest, main
from gdbboard import HOST_DRIVER, PACKAGE_HEAD, write_package

PARTITIONS = """  - { name: app, address: 0x2000, size: 0x3000, file: app.bin }
  - { name: data, address: 0x5000, size: 0x1000 }
  - { name: otp, address: 0x6000, size: 0x1000 }
"""
PROMPT = "Input gdb Nexprobe IP:PORT : "


class FlashCommand(ToolTest):
    def setUp(self):
        super().setUp()
        write_package(self, PARTITIONS, {"app.bin": b"\x01" * 100})
        self.init = self.write("board.gdb", "target remote 127.0.0.1:1\n")

    def refused(self, args, line, stdin=b""):
        r = self.fw(*args, stdin=stdin)
        self.assertEqual(r.status, 255, r)
        self.assertIn(line + "\n", r.text)
        return r

    def test_package_must_load(self):
        self.refused(["flash", "missing.zip", "-a"], "load missing.zip error!")

    def test_prompt_and_gdbinit(self):
        for answer, written in ((b"", None), (b"host:1\n", None), (b"127.0.0.1:3333\n", b"target remote 127.0.0.1:3333\n"),
                                (b"target extended-remote h:1\n", b"target extended-remote h:1\n")):
            r = self.fw("flash", "image.zip", stdin=answer)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.text, PROMPT)
            self.assertEqual(os.path.exists(self.path(".gdbinit")) and self.read(".gdbinit"), written or False)
            if written:
                os.unlink(self.path(".gdbinit"))
        self.refused(["flash", "image.zip"], "The debug server answer holds control characters; it is not written to .gdbinit.",
                     stdin=b"host:12\x1b[2J\n")
        self.assertFalse(os.path.exists(self.path(".gdbinit")))
        # An init file, given or present, means no prompt.
        for args in (["-x", self.init], []):
            self.write(".gdbinit", "keep\n")
            r = self.fw("flash", "image.zip", *args, stdin=b"127.0.0.1:1\n")
            self.assertEqual((r.status, r.text), (0, ""))
            self.assertEqual(self.read(".gdbinit"), b"keep\n")

    def test_partition_refusals(self):
        kept = (self.read("image.zip"), self.read("board.gdb"))
        for args, line in (
                (["-r", "app", "image.zip"], "image.zip is an input of this run; write the output to another file."),
                (["-r", "app", "board.gdb"],
                 "The output board.gdb is the input %s; write the output to another file." % self.init),
                (["-w", "nope"], "there is no partition named `nope`"),
                (["-r", "nope", "o.bin"], "there is no partition named `nope`"),
                (["-e", "nope"], "there is no partition named `nope`"),
                (["-w", "data"], "Partition `data` has no file in the package; there is nothing to program."),
                (["-w", "otp"], "Partition `otp` has no file in the package; nothing is programmed into "
                                "one-time-programmable memory without one."),
                (["-w", "kp"], "Partition `otp` has no file in the package; nothing is programmed into "
                               "one-time-programmable memory without one."),
                (["-eg", "0x2000", "0x1000"], "range address error."),
                (["-eg", "0x0", "0x100000001"], "The range 0x0 + 0x100000001 reaches beyond 4 GiB, which the flash "
                                                "driver cannot address."),
        ):
            r = self.refused(["flash", "image.zip", "-x", self.init] + args, line)
            self.assertNotIn("gdb", r.text.replace("gdbinit", "").replace("board.gdb", ""))
        self.assertEqual((self.read("image.zip"), self.read("board.gdb")), kept)

    def test_flashbin_refusals(self):
        self.write("app.bin", b"\x02" * 10)
        self.write("d.elf", b"driver")
        for args, line in (
                (["-r", "d.elf", "0x0", "0x10", "-f", "d.elf"],
                 "d.elf is an input of this run; write the output to another file."),
                (["-r", "board.gdb", "0x0", "0x10", "-f", "d.elf", "-x", self.init],
                 "The output board.gdb is the input %s; write the output to another file." % self.init),
                (["-w", "app.bin", "0x0"], "flashbin: missing -f <flash elf file>"),
                (["-w", "nothere.bin", "0x0", "-f", "d.elf"], "nothere.bin is not existed."),
                (["-w", "app.bin", "zero", "-f", "d.elf"], "The write address `zero` is not a number."),
                (["-w", "app.bin", "0xFFFFFFFC", "-f", "d.elf"], "The range 0xfffffffc + 0xa reaches beyond 4 GiB, "
                                                                  "which the flash driver cannot address."),
                (["-r", "o.bin", "0x0", "-1", "-f", "d.elf"], "The data length `-1` is not a number."),
                (["-r", "o.bin", "0x100000000", "0x10", "-f", "d.elf"], "The range 0x100000000 + 0x10 reaches beyond "
                                                                         "4 GiB, which the flash driver cannot address."),
                (["-eg", "0x1000", "0x1000", "-f", "d.elf"], "range address error."),
                (["-ep", "-z", "4", "-f", "d.elf"], "The eMMC area `4` is not one of 0 to 3."),
                (["-ep", "-z", "18", "-f", "d.elf"], "The eMMC area `18` is not one of 0 to 3."),
                (["-ep", "-z", "x", "-f", "d.elf"], "The eMMC area `x` is not one of 0 to 3."),
        ):
            r = self.refused(["flashbin"] + args, line, stdin=b"127.0.0.1:1\n")
            self.assertNotIn(PROMPT, r.text)
            self.assertFalse(os.path.exists(self.path(".gdbinit")))
        self.assertEqual((self.read("d.elf"), self.read("board.gdb")), (b"driver", b"target remote 127.0.0.1:1\n"))

    def test_driver_and_debugger_failures(self):
        self.write("notelf.bin", b"not an elf file")
        r = self.refused(["flashbin", "-ep", "-f", "notelf.bin", "-x", self.init],
                         "File notelf.bin is not found or it is not an ELF file.")
        self.assertIn("Elf file parser failed.\ngdb load error!\n", r.text)
        self.refused(["flashbin", "-ep", "-f", "missing.elf", "-x", self.init], "Could not find missing.elf file!")
        # A debugger that cannot be run is named, with where it was looked for.
        empty = self.path("empty")
        os.mkdir(empty)
        not_found = " (subprocess: execvp() failed: No such file or directory); "
        in_path = "it was looked for in the directories of PATH (%s).\n" % empty
        for args, env, line in (
                (["-p", empty], None,
                 empty + "/zevo-abiv2-elf-gdb" + not_found + "it was looked for in the toolchain directory %s (-p).\n"
                 % empty),
                ([], {"PATH": empty}, "zevo-abiv2-elf-gdb" + not_found + in_path),
                (["-p", self.path("nothere")], {"PATH": empty},
                 "zevo-abiv2-elf-gdb" + not_found + "the toolchain path %s (-p) is not a directory, so %s"
                 % (self.path("nothere"), in_path)),
        ):
            for command in (["flashbin", "-ep", "-f", HOST_DRIVER], ["flash", "image.zip", "-ep"]):
                r = self.fw(*command, "-x", self.init, *args, env=env)
                self.assertEqual(r.status, 255, r)
                self.assertIn("Cannot start the debugger " + line + "gdb load error!\n", r.text)

    def test_refusals_come_before_the_prompt(self):
        """What the debugger run cannot go ahead with is refused before the user is asked
        for the debug server, and no .gdbinit is written from the answer."""
        write_package(self, PARTITIONS, {"app.bin": b"\x01" * 100}, name="other.zip",
                      head=PACKAGE_HEAD.replace("chip: linux", "chip: nochip"))
        self.write("notelf.bin", b"not an elf file")
        riscv = bytearray(open(HOST_DRIVER, "rb").read())
        riscv[18:20] = b"\xf3\x00"  # e_machine: RISC-V
        self.write("riscv.elf", bytes(riscv))
        no_driver = "There is no built-in flash driver for chip `nochip`; name a driver file with -f."
        for args, line in (
                (["flash", "other.zip", "-a"], no_driver),
                (["flash", "other.zip", "-w", "app"], no_driver),
                (["flash", "other.zip", "-ep"], no_driver),
                (["flash", "image.zip", "-ep", "-f", "missing.elf"], "Could not find missing.elf file!"),
                (["flash", "image.zip", "-ep", "-f", "notelf.bin"], "Elf file parser failed."),
                (["flash", "image.zip", "-w", "nope"], "there is no partition named `nope`"),
                (["flashbin", "-ep", "-f", "missing.elf"], "Could not find missing.elf file!"),
                (["flashbin", "-ep", "-f", "notelf.bin"], "Elf file parser failed."),
                (["flashbin", "-ep", "-f", "riscv.elf"], "Please specify gdb config file.\ne.g. add option [-x gdbinit]"),
        ):
            r = self.refused(args, line, stdin=b"127.0.0.1:3333\n")
            self.assertNotIn(PROMPT, r.text)
            self.assertFalse(os.path.exists(self.path(".gdbinit")), args)

    def test_parse_errors_print_the_manual_and_stop(self):
        for args, why in ((["flash", "image.zip", "-k", "-x", self.init], 'flash: unknown option "-k"'),
                          (["flashbin", "-ep"], "flashbin: missing -f <flash elf file>")):
            r = self.fw(*args, stdin=b"127.0.0.1:1\n")
            self.assertEqual(r.status, 255, r)
            self.assertEqual(r.text.splitlines()[:2], [why, "SYNOPSIS"])
            self.assertNotIn(PROMPT, r.text)
            self.assertFalse(os.path.exists(self.path(".gdbinit")))


if __name__ == "__main__":
    main()
