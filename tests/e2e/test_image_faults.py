"""The image command under hostile input and faults: packages behind links, read-only
packages, two runs on one package, inputs beyond the package's limits, and paths that
are no package. Each ends in a clean error or does its work, and no package is lost."""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import time
import warnings
import zipfile

from fwtest import EXAMPLES, FWTOOL, RUNNER, SOURCE_DIR, ToolTest, damage_member, main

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

    def member(self, name):
        with zipfile.ZipFile(self.path("image.zip")) as z:
            return z.read(name)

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

    def declaring(self, name, sizes):
        """The package as `name`, each of its entries named in `sizes` saying it inflates
        to that many bytes."""
        data = bytearray(self.read("image.zip"))
        for sig, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
            pos = 0
            while True:
                pos = data.find(sig, pos)
                if pos < 0:
                    break
                name_len = struct.unpack_from("<H", data, pos + (26 if sig == b"PK\x03\x04" else 28))[0]
                name_at = pos + (30 if sig == b"PK\x03\x04" else 46)
                entry = bytes(data[name_at:name_at + name_len]).decode()
                if entry in sizes:
                    struct.pack_into("<I", data, pos + at, sizes[entry])
                pos += 4
        self.write(name, bytes(data))

    def test_members_that_declare_gigabytes_are_refused_before_they_inflate(self):
        """Small ZIPs whose entries say they inflate to more than a member or a package may
        hold: the central directory's sizes are summed before any entry is read."""
        many = 300 << 20
        cases = [
            ({"boot.bin": 3 << 30}, "boot.bin declares %d bytes, more than a member may hold (%d)"
             % (3 << 30, MEMBER_LIMIT)),
            ({name: many for name in ("boot.bin", "factory.json", "prim.bin", "tee.bin")},
             "tee.bin declares %d bytes, which takes the package beyond %d bytes" % (many, PACKAGE_LIMIT)),
        ]
        for sizes, message in cases:
            with self.subTest(sizes=sorted(sizes)):
                self.declaring("bomb.zip", sizes)
                r = self.fw("image", "bomb.zip", "-p")
                self.assertEqual(r.status, 254, r)
                self.assertEqual(r.text, "Can't load bomb.zip: %s\nLoadZipFile error!\n" % message)

    def test_a_package_with_two_members_of_one_name_is_refused(self):
        """Readers would take one of the two and drop the other without a word."""
        shutil.copy(self.path("image.zip"), self.path("dup.zip"))
        with zipfile.ZipFile(self.path("dup.zip"), "a") as z, warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the duplicate name, on purpose
            z.writestr("prim.bin", b"\x00\x00\x00\x00ZEVOZEVO another prim")
        before = self.read("dup.zip")
        refused = "Can't load dup.zip: entry name \"prim.bin\" is used by more than one entry\n"
        for args, status in ((["image", "dup.zip", "-k"], 254), (["image", "dup.zip", "-e", "out"], 254),
                             (["image", "image.zip", "-c", "dup.zip"], 254),
                             (["diff", "-f", "dup.zip", "image.zip", "-v", "1"], 254)):
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertEqual(r.status, status, r)
                self.assertTrue(r.text.startswith(refused), r)
                self.assertEqual(self.read("dup.zip"), before)
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertFalse(os.path.exists(self.path("fota.bin")))

    def config_with(self, edit, name="in"):
        """A copy of the example sources whose config.yaml is passed through `edit`."""
        shutil.copytree(self.path("src"), self.path(name))
        with open(self.path(name, "config.yaml")) as f:
            config = edit(f.read())
        self.write(name + "/config.yaml", config)
        return config

    @staticmethod
    def line_of(config, text):
        return config[:config.index(text)].count("\n") + 1

    def test_misspelt_config_keys_are_told_once_a_run(self):
        """A misspelt key would leave out what it stood for without a word; each run says
        so once, however often it reads config.yaml, and goes on as before."""
        settings = os.path.join(os.path.dirname(FWTOOL), "settings")
        config = self.config_with(lambda c: c.replace("\npartitions:", "\npartiton:"))
        told = "config.yaml line %d: unknown key `partiton` at the top level, ignored.\n" % \
            self.line_of(config, "partiton:")
        runs = [
            (["-i", "in"], 0, ""),
            (["-spk", os.path.join(settings, "def_otp_priv.pem"), "-dt", "SHA1", "-st", "RSA1024"], 0,
             "There is no image to sign this time.\n"),
            (["-vf", "all"], 0, "There is no image to verify this time: no partition is to be signed.\n"),
            (["-vf", "boot"], 255, "Can't find partition [boot].\n"),
        ]
        for args, status, line in runs:
            with self.subTest(args=args):
                r = self.fw("image", "typo.zip", *args)
                self.assertEqual(r.status, status, r)
                self.assertEqual(r.text.count(told), 1, r)
                self.assertIn(line, r.text)
                self.assertIn("\x1b[40;33m" + told.rstrip("\n"), r.out)
        # On a partition that is not signed, the file it names is left out with a word.
        config = self.config_with(lambda c: c.replace("file: boot.bin, load_addr: 0x20000000, verify: true,",
                                                      "fiel: boot.bin, load_addr: 0x20000000,"), "fiel")
        r = self.fw("image", "fiel.zip", "-i", "fiel")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.text.count("config.yaml line %d: unknown key `fiel` in partition [boot], ignored.\n" %
                                      self.line_of(config, "fiel:")), 1, r)

    def test_repeated_keys_and_unplaceable_addresses_are_refused_at_import(self):
        """Other YAML readers keep the last of two equal keys where this one read the
        first; a partition past 4 GiB or a storage whose end passes 64 bits would load
        and fail only at the Intel HEX or whole-flash export."""
        def prim(config):
            return (self.line_of(config, "name: prim"),) * 2

        def sections(config):
            return (config[:config.rindex("\npartitions:") + 1].count("\n") + 1,
                    config[:config.index("\npartitions:") + 1].count("\n") + 1)

        cases = [
            (lambda c: c.replace("size: 0x2C0000,", "size: 0x2C0000, size: 0x1000,"), prim,
             "config.yaml: line %d: the key `size` is given twice in one map (first in line %d)"),
            (lambda c: c + "partitions:\n  - { name: extra, address: 0x10800000, size: 0x1000 }\n", sections,
             "config.yaml: line %d: the key `partitions` is given twice in one map (first in line %d)"),
            (lambda c: c + "  - { name: top, address: 0xFFFFFFFF, size: 0x1000 }\n", lambda c: (),
             "Partition[top] at 0xffffffff with size 0x1000 ends past the 32-bit address space (4 GiB)."),
            (lambda c: c.replace("size: 0x800000", "size: 0xFFFFFFFFFFFFFFFF"), lambda c: (),
             "Storage [spinor]: base address 0x10000000 and size 0xffffffffffffffff end past the 64-bit address "
             "space."),
        ]
        for n, (edit, lines, message) in enumerate(cases):
            with self.subTest(message=message):
                name = "case%d" % n
                config = self.config_with(edit, name)
                r = self.fw("image", name + ".zip", "-i", name)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message % lines(config) + "\nconfig.yaml error!\n", r.text)
                self.assertFalse(os.path.exists(self.path(name + ".zip")))
        # A diff configuration file is read the same way.
        self.write("dc.yaml", "ram_buf: 64\nflash_sector: 4096\nram_buf: 32\n")
        self.write("old.bin", b"\x01" * 5000)
        self.write("new.bin", b"\x01" * 4000 + b"\x02" * 1000)
        r = self.fw("diff", "dc.yaml", "-i", "old.bin", "new.bin", "-o", "p.patch")
        self.assertEqual(r.status, 255, r)
        self.assertIn("line 3: the key `ram_buf` is given twice in one map (first in line 1)", r.text)
        self.assertFalse(os.path.exists(self.path("p.patch")))

    def test_a_damaged_member_is_refused_when_it_is_read_whole(self):
        """Members are read in place, not at load: one whose stored bytes no longer match
        their CRC-32 is found by every step that reads it, which then changes nothing."""
        shutil.copy(self.path("image.zip"), self.path("sound.zip"))
        damage_member(self.path("image.zip"), "prim.bin", 1000)
        data, sound = self.read("image.zip"), self.read("sound.zip")
        r = self.fw("image", "image.zip", "-p")
        self.assertEqual(r.status, 0, r)
        damaged = "the package holds bytes that do not match their CRC-32 (it is damaged)"
        settings = os.path.join(os.path.dirname(FWTOOL), "settings")
        cases = [
            (["image.zip", "-e", "out"], 255, "Can't write out/prim: " + damaged),
            (["image.zip", "-e", "out", "-x"], 255, "Can't read the image of [prim]: " + damaged),
            (["image.zip", "-o", "prim", "out/prim"], 255, "Can't write out/prim: " + damaged),
            (["image.zip", "-spk", os.path.join(settings, "def_otp_priv.pem"), "-dt", "SHA1", "-st", "RSA1024"], 255,
             "Can't read the image of [prim]: " + damaged),
            (["image.zip", "-vf", "prim"], 255, "Can't read the image of [prim]: " + damaged),
            # Merged into a sound package, it would make that one damaged too.
            (["sound.zip", "-c", "image.zip"], 254, "Can't load image.zip: prim.bin: " + damaged + "\ncombine zip error!"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                r = self.fw("image", *args)
                self.assertEqual(r.status, status, r)
                self.assertIn(message, r.text)
                for name in ("prim", "prim.hex"):
                    self.assertFalse(os.path.exists(self.path("out", name)))
                self.assertEqual(self.read("image.zip"), data)
                self.assertEqual(self.read("sound.zip"), sound)
        self.sh("unzip", "-tq", "sound.zip")

    def test_a_save_checks_the_members_it_copies(self):
        """factory.json is signed by no partition and read by no step: a save copies it,
        checked on the way against the CRC-32 it is written under. A damaged one fails the
        save, which names it and leaves the package as it was."""
        damage_member(self.path("image.zip"), "factory.json", 5)
        before = self.read("image.zip")
        key = os.path.join(os.path.dirname(FWTOOL), "settings", "def_otp_priv.pem")
        refused = ("Can't save image.zip: factory.json: the package holds bytes that do not match their CRC-32 "
                   "(it is damaged)\n")
        for args in (["-spk", key, "-dt", "SHA1", "-st", "RSA1024"], ["-k"]):
            with self.subTest(args=args):
                r = self.fw("image", "image.zip", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(refused, r.text)
                self.assertEqual(self.read("image.zip"), before)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["image.zip", "src"])

    def test_names_of_one_path_are_refused(self):
        """config.yaml beside ./config.yaml, prim.bin beside ./prim.bin: unzip writes both
        to one file and keeps the last, while the tool would read the first. A package
        with such names does not load; a merge that would bring one in is not saved."""
        members = {name: self.member(name) for name in self.members()}
        with zipfile.ZipFile(self.path("twice.zip"), "w") as z:
            for name, data in sorted(members.items()):
                z.writestr(name, data)
            z.writestr("./config.yaml", members["config.yaml"].replace(b"0x", b"0X"))
        with zipfile.ZipFile(self.path("other.zip"), "w") as z:
            z.writestr("factory.json", members["factory.json"])
            z.writestr("./prim.bin", b"\x00\x00\x00\x00ZEVOZEVO another prim")
        before = self.read("image.zip")
        load_refused = "Can't load twice.zip: member names \"config.yaml\" and \"./config.yaml\" are one path\n"
        cases = [
            (["image", "twice.zip", "-p"], 254, load_refused),
            (["image", "image.zip", "-c", "twice.zip"], 254, load_refused),
            (["image", "image.zip", "-c", "other.zip"], 255,
             "Can't save image.zip: member names \"./prim.bin\" and \"prim.bin\" are one path\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = self.fw(*args)
                self.assertEqual(r.status, status, r)
                self.assertIn(message, r.text)
                self.assertEqual(self.read("image.zip"), before)

    def test_archives_whose_records_disagree_are_refused(self):
        """Each lists other members in its central directory than its local headers or its
        end record give: the tool would load what libarchive reads there, and a merge
        would add a member no directory shows."""
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "fuzz"))
        from make_corpus import crafted_archive
        prim, factory = self.member("prim.bin"), self.member("factory.json")
        cases = [
            ([(b"prim.bin.extra", b"prim.bin", prim, 0)], {},
             "the local header of \"prim.bin\" does not match its directory entry"),
            ([(b"prim.bin", b"prim.bin", prim, 0), (b"factory.json", b"factory.json", factory, 8)],
             {"shared_header": True}, "the entries \"prim.bin\" and \"factory.json\" point at one local header"),
            ([(b"prim.bin", b"prim.bin", prim, 0), (b"hidden.bin", b"hidden.bin", prim, 0)], {"count": 1},
             "its central directory holds more entries than its end record counts (1)"),
        ]
        before = self.read("image.zip")
        for entries, options, message in cases:
            with self.subTest(message=message):
                self.write("p.zip", crafted_archive(entries, **options))
                for args in (["p.zip", "-p"], ["image.zip", "-c", "p.zip"]):
                    r = self.fw("image", *args)
                    self.assertEqual(r.status, 254, r)
                    self.assertIn("Can't load p.zip: %s\n" % message, r.text)
                self.assertEqual(self.read("image.zip"), before)


if __name__ == "__main__":
    main()
