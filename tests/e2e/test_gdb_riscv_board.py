"""The flash and flashbin commands on QEMU's riscv32 virt board: the tool's built-in
RISC-V driver programs the board's CFI flash under a real RISC-V debugger, and the
flash file holds the result."""
import re
import unittest

from fwtest import ToolTest, main
from gdbboard import pattern
from riscvboard import BLOCK, DRIVER, FLASH_BASE, FLASH_SIZE, Board, missing_tools, write_package

PARTITIONS = """  - { name: boot, address: 0x20000000, size: 0x40000, file: boot.bin }
  - { name: imtb, address: 0x20040000, size: 0x40000, file: imtb }
  - { name: app, address: 0x20080000, size: 0x80000, file: app.bin }
  - { name: data, address: 0x20100000, size: 0x40000 }
  - { name: cfg, address: 0x20140000, size: 0x40000, file: cfg.bin }
"""
# name, member, start, size
LAYOUT = (("boot", "boot.bin", 0x20000000, 0x40000), ("imtb", "imtb", 0x20040000, 0x40000),
          ("app", "app.bin", 0x20080000, 0x80000), ("cfg", "cfg.bin", 0x20140000, 0x40000))
ERASED = b"\xff"


# What the flash held before: no erased bytes, so that every erased byte shows.
OLD = bytes((i * 37 + 11) % 255 for i in range(4096)) * (FLASH_SIZE // 4096)


def at(address):
    return address - FLASH_BASE


@unittest.skipIf(missing_tools(), "the RISC-V board needs %s (make test installs them)" % " and ".join(missing_tools()))
class RiscvBoard(ToolTest):
    def setUp(self):
        super().setUp()
        self.board = Board(self)
        self.files = {"boot.bin": pattern(6000, 1), "imtb": pattern(300, 2), "app.bin": pattern(9000, 3),
                      "cfg.bin": pattern(100, 4)}
        write_package(self, PARTITIONS, self.files)
        self.board.fill(OLD)

    def assertOk(self, result):
        self.assertEqual(result.status, 0, result)
        self.assertIn("I am RISC-V", result.text)
        self.assertNotIn("Fail", result.text)

    def assertFlash(self, expected):
        """The whole flash file; a difference is named by its first address."""
        flash = self.board.contents()
        self.assertEqual(len(flash), FLASH_SIZE)
        if flash != expected:
            first = next(i for i in range(len(flash)) if flash[i] != expected[i])
            self.fail("the flash differs first at 0x%08x: 0x%02x, expected 0x%02x" %
                      (FLASH_BASE + first, flash[first], expected[first]))

    @staticmethod
    def put(flash, address, data):
        """`flash` with `data` at `address`."""
        return flash[:at(address)] + data + flash[at(address) + len(data):]

    def programmed(self, flash, names):
        """`flash` after the partitions `names` were programmed: each partition erased,
        then its bytes at its start."""
        for name, member, start, size in LAYOUT:
            if name in names:
                flash = self.put(self.put(flash, start, ERASED * size), start, self.files[member])
        return flash

    def test_all_partitions_with_verification(self):
        r = self.board.run("flash", "image.zip", "-a", "-v", "-d")
        self.assertOk(r)
        sent = re.findall(r"gdb <- (.*)", r.text)
        # The driver is loaded and run to its label with no memory write of a chip's own.
        self.assertEqual(sent[:5], ["load", "set $psr=3221225472", "hb __bkpt_label", "continue", "set g_func=0"])
        self.assertEqual([line for line in sent if line.startswith("set *")], [])
        self.assertIn("set g_func=6", sent)  # each chunk verified
        for name, member, start, _ in LAYOUT:
            self.assertIn("Program partition: %-8s \taddress: 0x%x, size %d byte\n" %
                          (name, start, len(self.files[member])), r.text)
        # data has no file: its block and everything after cfg stay as they were.
        self.assertFlash(self.programmed(OLD, ("boot", "imtb", "app", "cfg")))

    def test_write_partition_then_read_it_back(self):
        self.assertOk(self.board.run("flash", "image.zip", "-w", "app", "-v"))
        self.assertFlash(self.programmed(OLD, ("app", "imtb")))
        r = self.board.run("flash", "image.zip", "-r", "app", "app.out")
        self.assertOk(r)
        self.assertIn("read partition: app      \taddress: 0x20080000, size 524288 byte\n", r.text)
        self.assertEqual(self.read("app.out"), self.files["app.bin"] + ERASED * (0x80000 - 9000))

    def test_erase_partition_and_ranges(self):
        self.assertOk(self.board.run("flash", "image.zip", "-e", "cfg"))
        expected = self.put(OLD, 0x20140000, ERASED * BLOCK)
        self.assertFlash(expected)
        # The length is raised to the erase unit from the start given, so a range that
        # starts inside a block reaches into the next: the driver erases every block
        # it touches, whole.
        r = self.board.run("flash", "image.zip", "-eg", "0x20040010", "0x20040020")
        self.assertOk(r)
        self.assertIn("range erasing...[0x20040010--0x20040020]\n", r.text)
        expected = self.put(expected, 0x20040000, ERASED * 2 * BLOCK)
        self.assertFlash(expected)
        # A range of whole blocks erases just those.
        self.assertOk(self.board.run("flash", "image.zip", "-eg", "0x200c0000", "0x20100000"))
        self.assertFlash(self.put(expected, 0x200c0000, ERASED * BLOCK))

    def test_erase_chip(self):
        r = self.board.run("flash", "image.zip", "-ep")
        self.assertOk(r)
        self.assertIn("chip erasing...\n", r.text)
        self.assertFlash(ERASED * FLASH_SIZE)

    def test_flashbin_writes_and_reads_at_addresses(self):
        # Unaligned, across the end of the second block: both blocks are erased whole.
        app = pattern(5000, 5)
        self.write("app.bin", app)
        address = 0x2007F801
        r = self.board.run("flashbin", "-w", "app.bin", "0x2007f801", "-f", DRIVER, "-v")
        self.assertOk(r)
        self.assertIn("Write app.bin to 0x2007f801\n", r.text)
        self.assertIn("Program partition: bin      \taddress: 0x2007f801, size 5000 byte\n", r.text)
        self.assertFlash(self.put(self.put(OLD, 0x20040000, ERASED * 2 * BLOCK), address, app))
        r = self.board.run("flashbin", "-r", "out.bin", "0x2007f7ff", "5004", "-f", DRIVER)
        self.assertOk(r)
        self.assertEqual(self.read("out.bin"), ERASED * 2 + app + ERASED * 2)

    def test_a_running_board_serves_one_run_after_another(self):
        # Each run loads the driver afresh into the RAM that the last one left.
        app = pattern(3000, 6)
        self.write("app.bin", app)
        qemu, port = self.board.start()
        self.assertOk(self.board.run("flashbin", "-w", "app.bin", "0x20000000", "-f", DRIVER, port=port))
        self.assertOk(self.board.run("flashbin", "-r", "out.bin", "0x20000000", "3000", "-f", DRIVER, port=port))
        self.assertOk(self.board.run("flashbin", "-eg", "0x20040000", "0x20080000", "-f", DRIVER, port=port))
        self.board.stop(qemu)
        self.assertEqual(self.read("out.bin"), app)
        self.assertFlash(self.put(self.put(OLD, 0x20000000, ERASED * 2 * BLOCK), 0x20000000, app))

    def assertRefused(self, args, message):
        """The tool ends with 255 after the driver's `message`, the flash as it was."""
        before = self.board.contents()
        r = self.board.run(*args)
        self.assertEqual(r.status, 255, r)
        self.assertIn(message + "\n", r.text)
        self.assertFlash(before)
        return r

    def test_a_read_only_flash_fails_the_program_request(self):
        # Erased already, so the erase has nothing to do; the flash's status then
        # reports the program request failed.
        self.board.fill(ERASED * FLASH_SIZE)
        self.board.read_only = True
        self.write("app.bin", pattern(100))
        r = self.assertRefused(("flashbin", "-w", "app.bin", "0x20000000", "-f", DRIVER), "Fail to program.")
        self.assertIn("burn image failed.", r.text)

    def test_a_read_only_flash_fails_the_erase_request(self):
        self.board.read_only = True
        r = self.assertRefused(("flash", "image.zip", "-w", "app"), "Fail to erase flash.")
        self.assertNotIn("program ", r.text)

    def test_requests_beyond_the_flash_fail(self):
        self.write("app.bin", pattern(100))
        self.assertRefused(("flashbin", "-w", "app.bin", "0x22000000", "-f", DRIVER), "Fail to erase flash.")
        self.assertRefused(("flashbin", "-r", "out.bin", "0x21fff000", "0x2000", "-f", DRIVER),
                           "Fail to read contents from flash.")


if __name__ == "__main__":
    main()
