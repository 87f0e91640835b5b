"""The flash and flashbin commands against a simulated board: the real gdb drives the
project's host flash driver under gdbserver, and the flash is a file."""
import glob
import os
import signal
import subprocess
import time

from fwtest import FWTOOL, RUNNER, ToolTest, main
from gdbboard import ERASE_UNIT, ERASE_UNIT_DRIVER, HOST_DRIVER, Board, pattern, write_package

PARTITIONS = """  - { name: boot, address: 0x0, size: 0x1000, file: boot.bin }
  - { name: imtb, address: 0x1000, size: 0x1000, file: imtb }
  - { name: app, address: 0x2000, size: 0x3000, file: app.bin }
  - { name: data, address: 0x5000, size: 0x1000 }
  - { name: cfg, address: 0x6000, size: 0x1000, file: cfg.bin }
"""


class GdbFlash(ToolTest):
    def setUp(self):
        super().setUp()
        self.board = Board(self)
        self.files = {"boot.bin": pattern(2000, 1), "imtb": pattern(300, 2), "app.bin": pattern(9000, 3),
                      "cfg.bin": pattern(100, 4)}
        write_package(self, PARTITIONS, self.files)
        self.old = pattern(0x8000, 9)  # what the flash held before

    def assertOk(self, result):
        self.assertEqual(result.status, 0, result)

    def test_write_file_erases_to_the_erase_unit(self):
        self.board.fill(self.old)
        app = pattern(5000, 5)
        self.write("app.bin", app)
        r = self.board.run("flashbin", "-w", "app.bin", "0x1000", "-f", ERASE_UNIT_DRIVER, "-v")
        self.assertOk(r)
        self.assertIn("Write app.bin to 0x1000\n", r.text)
        self.assertIn("Program partition: bin      \taddress: 0x1000, size 5000 byte\n", r.text)
        flash = self.board.contents()
        end = 0x1000 + 2 * ERASE_UNIT  # 5000 bytes raised to the erase unit
        self.assertEqual(flash[0x1000:0x1000 + len(app)], app)
        self.assertEqual(flash[0x1000 + len(app):end], b"\xff" * (end - 0x1000 - len(app)))
        self.assertEqual(flash[:0x1000], self.old[:0x1000])
        self.assertEqual(flash[end:], self.old[end:])

    def test_reads_append(self):
        self.board.fill(self.old)
        for _ in range(2):
            self.assertOk(self.board.run("flashbin", "-r", "out.bin", "0x100", "0x1000", "-f", HOST_DRIVER))
        self.assertEqual(self.read("out.bin"), self.old[0x100:0x1100] * 2)

    def test_all_partitions_at_their_start(self):
        self.board.fill(self.old)
        r = self.board.run("flash", "image.zip", "-a", "-v")
        self.assertOk(r)
        flash = self.board.contents()
        for name, start, size in (("boot.bin", 0, 0x1000), ("imtb", 0x1000, 0x1000), ("app.bin", 0x2000, 0x3000),
                                  ("cfg.bin", 0x6000, 0x1000)):
            data = self.files[name]
            self.assertEqual(flash[start:start + len(data)], data, name)
            self.assertEqual(flash[start + len(data):start + size], b"\xff" * (size - len(data)), name)
        self.assertEqual(flash[0x5000:0x6000], self.old[0x5000:0x6000])  # data has no file
        self.assertNotIn("Program partition: data", r.text)

    def test_fault_at_the_third_program_request_stops(self):
        r = self.board.run("flash", "image.zip", "-a", "-d", fault="program:3")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Fail to program.\n", r.text)
        # boot takes the first three requests (800-byte buffer); nothing after it runs.
        self.assertNotIn("Program partition: imtb", r.text)
        # The driver is un-initialised all the same before the debugger quits.
        failed = r.text.index("Fail to program.\n")
        uninit = r.text.index("gdb <- set g_func=5", failed)
        self.assertLess(uninit, r.text.index("gdb <- quit", failed))
        self.assertNotIn("Fail to un-initialize flash.", r.text)

    def test_write_partition_then_imtb_and_read_it_back(self):
        r = self.board.run("flash", "image.zip", "-w", "app", "-v")
        self.assertOk(r)
        self.assertIn("Program partition: app      \taddress: 0x2000, size 9000 byte\n", r.text)
        self.assertIn("Program partition: imtb     \taddress: 0x1000, size 300 byte\n", r.text)
        r = self.board.run("flash", "image.zip", "-r", "app", "app.out")
        self.assertOk(r)
        self.assertIn("read partition: app      \taddress: 0x2000, size 12288 byte\n", r.text)
        self.assertEqual(self.read("app.out"), self.files["app.bin"] + b"\xff" * (0x3000 - 9000))

    def test_erase_ranges(self):
        self.board.fill(self.old)
        r = self.board.run("flashbin", "-eg", "0x1000", "0x2800", "-f", HOST_DRIVER)
        self.assertOk(r)
        self.assertIn("range erasing...[0x1000--0x2800]\n", r.text)
        flash = self.board.contents()
        self.assertEqual(flash, self.old[:0x1000] + b"\xff" * 0x1800 + self.old[0x2800:])
        r = self.board.run("flash", "image.zip", "-eg", "0x100", "0x200")
        self.assertOk(r)
        self.assertEqual(self.board.contents()[0x100:0x200], b"\xff" * 0x100)
        r = self.board.run("flash", "image.zip", "-ep")
        self.assertOk(r)
        self.assertEqual(self.board.contents(), b"")  # bytes never written read as 0xFF

    def test_flash_never_written_reads_as_erased(self):
        # A write beyond the end of an empty flash leaves bytes before it unwritten.
        app = pattern(100, 7)
        self.write("app.bin", app)
        self.assertOk(self.board.run("flashbin", "-w", "app.bin", "0x1800", "-f", HOST_DRIVER))
        self.assertEqual(self.board.contents(), b"\xff" * 0x1800 + app)
        self.assertOk(self.board.run("flashbin", "-r", "out.bin", "0x0", "0x2000", "-f", HOST_DRIVER))
        self.assertEqual(self.read("out.bin"), b"\xff" * 0x1800 + app + b"\xff" * (0x800 - len(app)))

    def test_emmc_area_writes_land_in_its_file(self):
        app = pattern(3000, 6)
        self.write("app.bin", app)
        r = self.board.run("flashbin", "-w", "app.bin", "0x200", "-z", "2", "-f", HOST_DRIVER, "-v")
        self.assertOk(r)
        self.assertIn("-->emmc area:2\n", r.text)
        self.assertEqual(self.board.contents(2)[0x200:0x200 + len(app)], app)
        self.assertFalse(os.path.exists(self.board.flash))

    def test_the_prompt_writes_gdbinit_for_the_server(self):
        port = self.board.serve(HOST_DRIVER)
        self.board.fill(self.old)
        r = self.fw("flashbin", "-r", "out.bin", "0x0", "0x10", "-f", HOST_DRIVER, "-p", self.board.toolchain,
                    env=self.board.env(), stdin=b"127.0.0.1:%d\n" % port)
        self.assertOk(r)
        self.assertIn("Input gdb Nexprobe IP:PORT : ", r.text)
        self.assertEqual(self.read(".gdbinit"), b"target remote 127.0.0.1:%d\n" % port)
        self.assertEqual(self.read("out.bin"), self.old[:0x10])

    def test_a_hanging_driver_fails_after_the_time_limit(self):
        self.write("app.bin", pattern(100))
        begin = time.monotonic()
        r = self.board.run("flashbin", "-w", "app.bin", "0x0", "-f", HOST_DRIVER, fault="erase:1:hang")
        self.assertEqual(r.status, 255, r)
        self.assertIn("`continue`: Connection timed out.\n", r.text)
        self.assertIn("burn image failed.", r.text)
        self.assertIn("The flash driver is not un-initialised: the debugger no longer answers.\n", r.text)
        self.assertGreaterEqual(time.monotonic() - begin, 5)

    def test_a_signal_leaves_no_working_directory(self):
        # The third read request never returns: the run is stopped while it waits, with
        # the flash contents of the first two chunks in its working directory.
        self.board.fill(self.old)
        tmp = self.path("tmp")
        os.mkdir(tmp)
        env = dict(os.environ, TMPDIR=tmp, **self.board.env())
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                port = self.board.serve(HOST_DRIVER, "read:3:hang")
                args = ["flashbin", "-r", "out.bin", "0x0", "0x2000", "-f", HOST_DRIVER, "-p", self.board.toolchain,
                        "-x", self.board.init_file(port)]
                # The signal's default action, whatever this process was started with.
                proc = subprocess.Popen(RUNNER + [FWTOOL] + args, cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=lambda: signal.signal(sig, signal.SIG_DFL))
                self.addCleanup(self.stop, proc)
                dumps = os.path.join(tmp, "fwtool-flash-*", "read_data.bin")
                deadline = time.monotonic() + 120  # a busy machine may be slow to get there
                while time.monotonic() < deadline and not any(os.path.getsize(f) == 1600 for f in glob.glob(dumps)):
                    time.sleep(0.02)
                self.assertTrue(glob.glob(dumps), "the read did not start")
                os.kill(proc.pid, sig)
                proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(tmp), [])
                self.assertFalse(os.path.exists(self.path("out.bin")))

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.communicate()


if __name__ == "__main__":
    main()
