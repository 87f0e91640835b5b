"""The uart command over pseudo-terminals: OTA uploads to an emulated module (with
its misbehaviours), the port's configuration, the owner prompt, the write and read
roads between two tool processes, and the test-mode module emulation."""
import os
import random
import select
import signal
import subprocess
import time

from fwtest import RUNNER, FWTOOL, ToolTest, main, plain
from ota_module import OtaModule, crc16_arc
from serial_link import PtyLine, Relay, holds, wait_until_configured

IMAGE_SIZE = 10000


class SerialTest(ToolTest):
    def line(self):
        line = PtyLine()
        self.addCleanup(line.close)
        return line

    def module(self, **behaviour):
        line = self.line()
        module = OtaModule(line, **behaviour)
        module.start()
        self.addCleanup(module.stop)
        return line, module

    def image(self, size=IMAGE_SIZE, name="image.bin"):
        data = random.Random(size).randbytes(size)
        return self.write(name, data), data

    def start(self, *args, stdin=subprocess.DEVNULL):
        """The tool as a process of its own, stopped by its id when the test ends."""
        proc = subprocess.Popen(RUNNER + [FWTOOL] + [str(a) for a in args], cwd=self.tmp, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_process, proc)
        return proc

    @staticmethod
    def stop_process(proc):
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.communicate()

    def stopped_output(self, proc, until=None):
        """What the process printed until it was stopped; with `until`, it is stopped
        only once that text has come (or 120 seconds have passed)."""
        out = b""
        deadline = time.monotonic() + 120
        while until and until not in plain(out.decode("utf-8", "replace")) and time.monotonic() < deadline:
            if select.select([proc.stdout], [], [], 0.1)[0]:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        os.kill(proc.pid, signal.SIGTERM)
        rest, _ = proc.communicate(timeout=120)
        return plain((out + rest).decode("utf-8", "replace"))


class UploadTest(SerialTest):
    def test_image_arrives_whole_in_module_sized_pieces(self):
        path, data = self.image()
        line, module = self.module()
        r = self.fw("uart", line.path, "-u", path, "0")
        self.assertEqual(r.status, 0, r)
        self.assertIn("length=10000\n", r.text)
        self.assertIn("offset:0, piece_size:4096\n", r.text)
        self.assertIn("s ota ok.[offset=10000]\ntry_cnt:1\n", r.text)
        self.assertIn("tell module to reboot\n", r.text)
        self.assertEqual(module.posts(), [4098, 4098, 1810])
        self.assertEqual(module.log[:2], ["AT+OTAGETINFO", "AT+OTASTART"])
        self.assertEqual(module.log[-1], "AT+OTAFINISH")
        self.assertNotIn("DATA 1808 crc bad", module.log)
        received = self.write("received.bin", module.images[0])
        self.sh("cmp", path, received)

    def test_crc_goes_after_each_piece_high_byte_first(self):
        path, data = self.image(300)
        line, module = self.module(piece_size=128)
        r = self.fw("uart", line.path, "-u", path, "0")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(module.posts(), [130, 130, 46])
        crcs = ["crc:0x%04x" % crc16_arc(data[i:i + 128]) for i in (0, 128, 256)]
        self.assertEqual([l for l in r.text.splitlines() if l.startswith("crc:")], crcs)
        self.assertEqual(module.images, [data])

    def test_module_chosen_offset_uploads_the_rest(self):
        path, data = self.image()
        line, module = self.module(offset=8192)
        r = self.fw("uart", line.path, "-u", path, "0")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(module.posts(), [1810])
        self.assertEqual(module.images, [data[8192:]])

    def test_piece_size_above_the_data_is_lowered_to_it(self):
        path, data = self.image()
        for piece_size in (IMAGE_SIZE + 1, 1 << 20, 99999999999999999999999):
            with self.subTest(piece_size=piece_size):
                line, module = self.module(piece_size=piece_size)
                r = self.fw("uart", line.path, "-u", path, "0")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(module.posts(), [IMAGE_SIZE + 2])
                self.assertEqual(module.images, [data])

    def test_loop_mode_repeats_with_the_smaller_piece_size(self):
        path, data = self.image()
        line, module = self.module(loop=True)
        proc = self.start("uart", line.path, "-u", path, "0", "-l")
        self.assertTrue(module.wait_for_images(2, 60), module.log)
        text = self.stopped_output(proc)
        self.assertEqual(module.images[:2], [data, data])
        self.assertEqual(module.posts()[:9], [4098, 4098, 1810] + [1810] * 5 + [962])
        self.assertIn("try_cnt:1\n", text)
        self.assertEqual(module.log.count("AT+OTASTART"), 1)

    def test_module_refusals_and_bad_numbers(self):
        path, _ = self.image()
        cases = [
            # behaviour, expected lines, whether the module is told to finish
            ({"offset": 64}, ["offset[64] is not align[128]"], False),
            ({"offset": IMAGE_SIZE}, ["offset[10000] error", "tell module to stop"], True),
            ({"offset": 99999999999999999999999}, ["offset[18446744073709551615] error"], True),
            ({"piece_size": 0}, ["piece_size[0] error", "tell module to stop"], True),
            ({"info_reply": b"\r\n+OTAGETINFO:\r\n0\r\n\r\nOK\r\n"}, ["0", "push back", "get info argc e"], False),
            ({"error_on": ["AT+OTAGETINFO"]}, ["[RET ERR] \r\nERROR\r\n\nota start failed222"], False),
            ({"error_on": ["AT+OTASTART"]}, ["ota start failed333"], False),
            ({"error_on": ["AT+OTAPOST"]}, ["ota start failed444"], False),
            ({"error_on_piece": 2}, ["[RET ERR] \r\nERROR\r\n\nout loop", "s ota error.[offset=4096,length=10000]"],
             False),
        ]
        for behaviour, lines, finished in cases:
            with self.subTest(**{k: str(v) for k, v in behaviour.items()}):
                line, module = self.module(**behaviour)
                r = self.fw("uart", line.path, "-u", path, "0")
                self.assertNotEqual(r.status, 0, r)
                for l in lines:
                    self.assertIn(l + "\n", r.out, r)
                self.assertEqual("AT+OTAFINISH" in module.log, finished, module.log)
                self.assertNotIn("AT+OTASTOP", module.log)

    def test_silent_module_is_told_to_stop(self):
        path, _ = self.image()
        for behaviour in ({"silent_on_piece": 1}, {"no_request": True}):
            with self.subTest(**behaviour):
                line, module = self.module(**behaviour)
                began = time.monotonic()
                r = self.fw("uart", line.path, "-u", path, "0")
                self.assertGreater(time.monotonic() - began, 5)
                self.assertNotEqual(r.status, 0, r)
                self.assertIn("read timeout\n", r.text)
                self.assertEqual(module.log[-1], "AT+OTASTOP")
                if "silent_on_piece" in behaviour:
                    self.assertIn("tell module to stop\n", r.text)

    def test_module_that_goes_away_ends_the_upload(self):
        path, _ = self.image()
        line, module = self.module(hang_up_on_piece=2)
        r = self.fw("uart", line.path, "-u", path, "0")
        self.assertNotEqual(r.status, 0, r)
        self.assertIn("serial port read failed\n", r.text)
        self.assertNotIn("read timeout", r.text, "the hang-up ends the wait, not the time limit")

    def test_offset_and_file_are_checked_before_anything_is_sent(self):
        path, _ = self.image()
        cases = [
            (["-u", path, "20000"], ["off=20000", "length=10000", "offset[20000] error"]),
            (["-u", self.path("missing.bin"), "0"],
             ["cannot read OTA file " + self.path("missing.bin"), "off=0", "length=0", "offset[0] error"]),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                line, module = self.module()
                r = self.fw("uart", line.path, *args)
                self.assertNotEqual(r.status, 0, r)
                for l in lines:
                    self.assertIn(l + "\n", r.text)
                time.sleep(0.2)
                self.assertEqual(module.log, [])


class PortTest(SerialTest):
    def test_write_leaves_the_port_at_115200_8n1_raw(self):
        line = self.line()
        r = self.fw("uart", line.path, "-w")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.text, "len=32\n")
        self.assertEqual(line.read_exactly(32, 60), b"AT+FLASH=misc" + bytes(19))
        settings = self.sh("stty", "-F", line.path, "-a").stdout.decode().split()
        for flag in ("115200", "cs8", "-parenb", "-cstopb", "-inpck", "clocal", "cread", "-crtscts", "-icanon",
                     "-isig", "-echo", "-echoe", "-opost", "-ixon", "-icrnl", "-igncr", "-inlcr"):
            self.assertIn(flag, settings)
        self.assertIn("min = 0;", " ".join(settings))
        self.assertIn("time = 0;", " ".join(settings))

    def test_port_that_cannot_be_opened(self):
        for name, reason in ((self.path("nothing"), "No such file or directory"),
                             (self.write("plain.txt", "not a terminal"), "Inappropriate ioctl for device")):
            with self.subTest(name=name):
                r = self.fw("uart", name, "-w")
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.text, "%s: %s\nopen serial %s failed, please check.\n" % (name, reason, name))
        r = self.fw("uart")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.splitlines()[:2], ["uart: missing <serial name>; missing (-t | -r | -w | -u <OTA file> "
                                                   "<offset> [-l])", "SYNOPSIS"])

    def test_holder_is_stopped_only_when_the_user_says_yes(self):
        line = self.line()
        holder = subprocess.Popen(["python3", "-c", "import os, sys, time\n"
                                   "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                   "time.sleep(600)", line.path])
        self.addCleanup(self.stop_process, holder)
        deadline = time.monotonic() + 120
        while not holds(holder.pid, line.path) and time.monotonic() < deadline:
            time.sleep(0.02)
        for answer in (b"n\n", b"\n", b"", b"yes-no\n"[3:]):
            with self.subTest(answer=answer):
                r = self.fw("uart", line.path, "-w", stdin=answer)
                self.assertEqual(r.status, 1, r)
                self.assertIn("%s used by python3, Force close? (y/N)" % line.path, r.text)
                self.assertIn("open serial %s failed, please check.\n" % line.path, r.text)
                self.assertIsNone(holder.poll())
        r = self.fw("uart", line.path, "-w", stdin=b"y\n")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(holder.wait(timeout=120), -signal.SIGTERM)
        self.assertTrue(r.text.endswith("len=32\n"), r)
        self.assertEqual(line.read_exactly(32, 60), b"AT+FLASH=misc" + bytes(19))


class TwoProcessTest(SerialTest):
    def test_write_reaches_read_on_the_other_end(self):
        a, b = self.line(), self.line()
        relay = Relay(a, b)
        relay.start()
        self.addCleanup(relay.stop)
        reader = self.start("uart", b.path, "-r")
        self.assertTrue(wait_until_configured(reader, b))
        r = self.fw("uart", a.path, "-w")
        self.assertEqual(r.status, 0, r)
        out, _ = reader.communicate(timeout=120)
        self.assertEqual(reader.returncode, 0)
        self.assertEqual(plain(out.decode()), "len=32\nAT+FLASH=misc\n")

    def test_read_ends_when_the_line_goes_away(self):
        line = self.line()
        reader = self.start("uart", line.path, "-r")
        self.assertTrue(wait_until_configured(reader, line))
        line.write(b"only 10 b.")
        time.sleep(0.3)
        line.close()
        out, _ = reader.communicate(timeout=120)
        self.assertNotEqual(reader.returncode, 0)
        self.assertIn("read from %s failed" % line.path, out.decode())

    def test_test_mode_answers_every_query_twice(self):
        line = self.line()
        module = self.start("uart", line.path, "-t")
        self.assertTrue(wait_until_configured(module, line))
        status = (b"\r\n+CIPSEND: 0,0\r\n+CIPSEND: 1,1460\r\n+CIPSEND: 2,0\r\n+CIPSEND: 3,0\r\n"
                  b"+CIPSEND: 4,0\r\n+CIPSEND: 5,0\r\n\r\nOK\r\n")
        # Noise longer than the emulation's buffer comes first; only the query counts.
        for noise in (b"x" * 3000, b"AT+CIPSEND"):
            line.write(noise + b"AT+CIPSEND?\r\n")
            self.assertEqual(line.read_exactly(len(status), 60), status)
            second = line.read_exactly(len(b"\r\n+RECEIVE,1,53,10.0.0.2:1883\r\n") + 53, 60)
            head, data = second.split(b"\r\n", 2)[1], second.split(b"\r\n", 2)[2]
            self.assertRegex(head.decode(), r"^\+RECEIVE,1,53,\d+\.\d+\.\d+\.\d+:1883$")
            self.assertEqual(data, b"t" * 53)
        text = self.stopped_output(module, until="over[2]\n")
        self.assertIn("#### \nsend ok 1 \nsleep ", text)
        self.assertIn("send ok 2 \nover[2]\n", text)


if __name__ == "__main__":
    main()
