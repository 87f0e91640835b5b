"""Host files dated 2038 and later, past what a 32-bit time_t holds, through the lfs and
ext4 commands of either deliverable: the images are read by the independent littlefs
reader and by debugfs, listings are compared with the C library's own time text, and
unpacked files with their sources."""
import os
import re
import shutil
import struct
import time

import lfs_walker
from fwtest import EXAMPLES, ToolTest, main

# path in the tree -> modification time
LATE = {
    "first": 2 ** 31,          # 2038-01-19 03:14:08 UTC, the first second past a signed 32-bit time
    "sub/later": 2200000000,   # 2039
    "sub/last": 2 ** 32 - 1,   # 2106, the last second of the 32 bits a littlefs file stamp keeps
}
LATE_DIR = 2300000000          # the directory sub: 2042
MIB = 1 << 20


def debugfs():
    """e2fsprogs live in sbin, which a user's search path may lack."""
    return shutil.which("debugfs") or shutil.which("debugfs", path="/usr/sbin:/sbin")


class LateTimes(ToolTest):
    def setUp(self):
        super().setUp()
        for rel, when in LATE.items():
            self.write(os.path.join("tree", rel), rel.encode())
            os.utime(self.path("tree", rel), (when, when))
        os.utime(self.path("tree", "sub"), (LATE_DIR, LATE_DIR))

    def ok(self, *args):
        r = self.fw(*args)
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("skipping", r.out + r.err)
        return r

    def test_lfs_keeps_late_times(self):
        self.ok("lfs", "img", "-c", "tree", "-s", "0x100000")
        tree = lfs_walker.check_fresh(self.read("img"), 4096, 256)
        for rel, when in LATE.items():
            stamp = struct.pack("<I", when)
            self.assertEqual(tree["/" + rel]["attrs"], {ord("t"): stamp, ord("c"): stamp}, rel)

        lines = self.ok("lfs", "img", "-l", "-s", "0x100000").out.splitlines()
        for rel, when in LATE.items():
            self.assertIn("%d\t/%s\t%s" % (len(rel), rel, time.asctime(time.localtime(when))), lines)

        self.ok("lfs", "img", "-u", "out", "-s", "0x100000")
        for rel, when in LATE.items():
            self.assertEqual(self.read(os.path.join("out", rel)), rel.encode())
            self.assertEqual(int(os.stat(self.path("out", rel)).st_mtime), when, rel)

    def inode_time(self, img, path):
        """The modification time of an image path as debugfs reads its inode: the signed
        low half, and the epoch bits of the extra field when the inode has one."""
        text = self.sh(debugfs(), "-R", "stat " + path, img).stdout.decode()
        m = re.search(r"^ *mtime: 0x([0-9a-f]{8})(?::([0-9a-f]{8}))? --", text, re.M)
        self.assertIsNotNone(m, text)
        low = int(m.group(1), 16)
        low -= (low >> 31) << 32
        return low + ((int(m.group(2) or "0", 16) & 3) << 32)

    def test_ext4_keeps_late_times(self):
        last_32bit = 2 ** 31 - 1
        # fs type, what each time reads back as: ext4's large inodes hold them all,
        # ext2's small ones the last second they can.
        for fs_type, held in (("4", lambda when: when), ("2", lambda when: min(when, last_32bit))):
            with self.subTest(fs_type=fs_type):
                img = self.path("e%s.img" % fs_type)
                with open(img, "wb") as f:
                    f.truncate(8 * MIB)
                self.ok("ext4", "-i", img, "-d", "tree", "-e", fs_type)
                fsck = self.sh(shutil.which("e2fsck") or "/usr/sbin/e2fsck", "-fn", img, check=False)
                self.assertEqual(fsck.returncode, 0, fsck.stdout.decode())
                for rel, when in LATE.items():
                    self.assertEqual(self.sh(debugfs(), "-R", "cat /" + rel, img).stdout, rel.encode())
                    self.assertEqual(self.inode_time(img, "/" + rel), held(when), rel)
                self.assertEqual(self.inode_time(img, "/sub"), held(LATE_DIR))

    def test_packages_dated_late_are_read(self):
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
        for password in ([], ["-w", "secret"]):  # read in place, and through libarchive
            with self.subTest(password=password):
                self.ok("image", "p.zip", "-i", "src", *password)
                os.utime(self.path("p.zip"), (LATE["sub/later"], LATE["sub/later"]))
                self.assertIn("prim", self.ok("image", "p.zip", "-p", *password).text)
                os.remove(self.path("p.zip"))


if __name__ == "__main__":
    main()
