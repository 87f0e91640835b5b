"""The image command under hostile input and faults: packages behind links, read-only
packages, two runs on one package, inputs beyond the package's limits, and paths that
are no package. Each ends in a clean error or does its work, and no package is lost."""
import fcntl
import os
import shutil
import struct
import subprocess
import time
import zipfile

from fwtest import EXAMPLES, FWTOOL, RUNNER, ToolTest, main

MEMBER_LIMIT = 512 << 20
PACKAGE_LIMIT = 1 << 30


class ImageFaults(ToolTest):
    def setUp(self):
        super().setUp()
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
        r = self.fw("image", "image.zip", "-i", "src")
        self.assertEqual(r.status, 0, r)

    def members(self, name="image.zip"):
        with zipfile.ZipFile(self.path(name)) as z:
            return sorted(z.namelist())

    def test_a_package_behind_a_link_is_written_through(self):
        os.mkdir(self.path("real"))
        os.rename(self.path("image.zip"), self.path("real/image.zip"))
        os.symlink("real/image.zip", self.path("link.zip"))
        r = self.fw("image", "link.zip", "-k")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.readlink(self.path("link.zip")), "real/image.zip")
        self.assertIn("kv", self.members("real/image.zip"))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["image.zip"])

    def test_a_read_only_package_is_not_replaced(self):
        os.chmod(self.path("image.zip"), 0o444)
        before = self.read("image.zip")
        r = self.fw("image", "image.zip", "-k")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Can't save image.zip: it is read-only", r.text)
        self.assertEqual(self.read("image.zip"), before)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["image.zip", "src"])

    def test_a_failed_save_says_why(self):
        r = self.fw("image", "no/such/dir/p.zip", "-i", "src")
        self.assertEqual(r.status, 254, r)
        self.assertIn("Can't save no/such/dir/p.zip: No such file or directory\nLoadZipFile error!\n", r.text)
        os.mkdir(self.path("adir"))
        r = self.fw("image", "adir", "-p")
        self.assertEqual(r.status, 254, r)
        self.assertEqual(r.text, "Can't load adir: it is a directory\nLoadZipFile error!\n")

    def hold_lock(self):
        """Locks the package as another run of the tool does; the open file keeps it."""
        f = open(self.path("image.zip"), "rb")
        fcntl.flock(f, fcntl.LOCK_EX)
        return f

    def test_a_second_run_waits_a_bounded_time_then_says_why(self):
        held = self.hold_lock()
        before = self.read("image.zip")
        start = time.monotonic()
        r = self.fw("image", "image.zip", "-k")
        waited = time.monotonic() - start
        held.close()
        self.assertEqual(r.status, 254, r)
        self.assertEqual(r.text, "Can't load image.zip: another run has it open; gave up waiting after 10 s\n"
                                 "LoadZipFile error!\n")
        self.assertGreaterEqual(waited, 9.5)
        self.assertEqual(self.read("image.zip"), before)

    def test_a_waiting_run_builds_on_what_the_first_run_saved(self):
        held = self.hold_lock()
        run = subprocess.Popen(RUNNER + [FWTOOL, "image", "image.zip", "-k"], cwd=self.tmp,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        # The first run saves its change as the tool does (a new file renamed over the
        # package), then ends.
        shutil.copy(self.path("image.zip"), self.path("new.zip"))
        with zipfile.ZipFile(self.path("new.zip"), "a") as z:
            z.writestr("first_run.txt", "saved by the first run\n")
        os.replace(self.path("new.zip"), self.path("image.zip"))
        self.assertIsNone(run.poll(), "the second run waits")
        held.close()
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, out + err)
        self.assertTrue({"first_run.txt", "kv"} <= set(self.members()))

    def sparse(self, name, size):
        with open(self.path(name), "wb") as f:
            f.truncate(size)

    def test_inputs_beyond_the_limits_are_refused_before_they_are_read(self):
        shutil.copytree(self.path("src"), self.path("big"))
        self.sparse("big/prim.bin", MEMBER_LIMIT + 1)
        shutil.copytree(self.path("src"), self.path("many"))
        for name in ("a.bin", "b.bin", "c.bin"):
            self.sparse("many/" + name, 400 << 20)
        cases = [
            ("big", "%s has %d bytes, more than a package member may hold (%d)." % (
                os.path.join("big", "prim.bin"), MEMBER_LIMIT + 1, MEMBER_LIMIT)),
            ("many", "The package would hold %d bytes, more than a package may hold (%d)." % (
                sum(os.path.getsize(self.path("many", n)) for n in os.listdir(self.path("many"))), PACKAGE_LIMIT)),
        ]
        for directory, message in cases:
            with self.subTest(directory=directory):
                r = self.fw("image", directory + ".zip", "-i", directory)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.text, message + "\nconfig.yaml error!\n")
                self.assertFalse(os.path.exists(self.path(directory + ".zip")))

    def test_a_member_that_declares_gigabytes_is_refused_before_it_inflates(self):
        """A small ZIP whose boot.bin says it inflates to 3 GiB."""
        data = bytearray(self.read("image.zip"))
        for sig, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            pos = 0
            while True:
                pos = data.find(sig, pos)
                if pos < 0:
                    break
                name_len = struct.unpack_from("<H", data, pos + (26 if sig == b"PK\x03\x04" else 28))[0]
                name_at = pos + (30 if sig == b"PK\x03\x04" else 46)
                if bytes(data[name_at:name_at + name_len]) == b"boot.bin":
                    struct.pack_into("<I", data, pos + at, 3 << 30)
                pos += 4
        self.write("bomb.zip", bytes(data))
        r = self.fw("image", "bomb.zip", "-p")
        self.assertEqual(r.status, 254, r)
        self.assertEqual(r.text, "Can't load bomb.zip: boot.bin declares %d bytes, more than a member may hold (%d)"
                                 "\nLoadZipFile error!\n" % (3 << 30, MEMBER_LIMIT))

    def test_a_damaged_member_is_refused_when_it_is_read_whole(self):
        """Members are read in place, not at load: one whose stored bytes no longer match
        their CRC-32 is found by the steps that read it, which then change nothing."""
        data = bytearray(self.read("image.zip"))
        with zipfile.ZipFile(self.path("image.zip")) as z:
            info = z.getinfo("prim.bin")
        name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
        data[info.header_offset + 30 + name_len + extra_len + 1000] ^= 0x40
        self.write("image.zip", bytes(data))
        r = self.fw("image", "image.zip", "-p")
        self.assertEqual(r.status, 0, r)
        damaged = "the package holds bytes that do not match their CRC-32 (it is damaged)"
        r = self.fw("image", "image.zip", "-e", "out")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Can't write out/prim: " + damaged, r.text)
        self.assertFalse(os.path.exists(self.path("out", "prim")))
        settings = os.path.join(os.path.dirname(FWTOOL), "settings")
        r = self.fw("image", "image.zip", "-spk", os.path.join(settings, "def_otp_priv.pem"), "-dt", "SHA1", "-st",
                    "RSA1024")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Can't read the image of [prim]: " + damaged, r.text)
        self.assertEqual(self.read("image.zip"), bytes(data))


if __name__ == "__main__":
    main()
