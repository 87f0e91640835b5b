"""The ext4 command: images formatted and filled by the tool, checked with the real
e2fsprogs peers (e2fsck, dumpe2fs, debugfs)."""
import os
import re
import shutil
import stat

from fwtest import ToolTest, main

UUID = "65666768-696a-6b6c-8586-8788898a8b8c"
MIB = 1 << 20
FEATURES = {
    2: {"filetype", "sparse_super", "large_file"},
    3: {"has_journal", "filetype", "sparse_super", "large_file"},
    4: {"has_journal", "filetype", "extent", "sparse_super", "large_file", "huge_file", "dir_nlink", "extra_isize"},
}
OVERFLOW = "maybe the ext4 partition is overflow!!!"
# The host tree copied in: path -> (contents, mode); directories -> mode.
FILES = {
    "etc/a.conf": (b"name=a\n", 0o644),
    "etc/sub/deep/secret": (b"k" * 5000, 0o600),
    "bin/tool": (bytes(range(256)) * 1200, 0o755),
    "empty": (b"", 0o640),
}
DIRS = {"etc": 0o755, "etc/sub": 0o700, "etc/sub/deep": 0o750, "bin": 0o711}


def peer(name):
    """e2fsprogs live in sbin, which a user's search path may lack."""
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if not found:
        raise RuntimeError(name + " is missing: install e2fsprogs")
    return found


def listing(text):
    """Names from the tool's -l lines, with their type tags."""
    return re.findall(r"^  (\[\w+\]) (.*)$", text, re.M)


class Ext4Command(ToolTest):
    def image(self, size=16 * MIB, name="i.img"):
        p = self.path(name)
        with open(p, "wb") as f:
            f.truncate(size)
        return p

    def rootfs(self, top="rootfs"):
        for rel, mode in DIRS.items():
            os.makedirs(self.path(top, rel), exist_ok=True)
        for rel, (data, mode) in FILES.items():
            self.write(os.path.join(top, rel), data)
            os.chmod(self.path(top, rel), mode)
        for rel, mode in DIRS.items():
            os.chmod(self.path(top, rel), mode)
        self.write(os.path.join(top, ".hidden"), b"not copied")
        self.write(os.path.join(top, ".cache", "x"), b"not copied")
        os.symlink("etc", self.path(top, "link"))

    def fsck_clean(self, img):
        proc = self.sh(peer("e2fsck"), "-fn", img, check=False)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode() + proc.stderr.decode())

    def debugfs(self, img, request):
        return self.sh(peer("debugfs"), "-R", request, img).stdout

    def dumpe2fs(self, img):
        text = self.sh(peer("dumpe2fs"), "-h", img).stdout.decode()
        return dict(re.findall(r"^([^:\n]+):\s*(.*)$", text, re.M))

    def features(self, img):
        return set(self.dumpe2fs(img)["Filesystem features"].split())

    def image_mode(self, img, path):
        text = self.debugfs(img, "stat " + path).decode()
        return int(re.search(r"Mode:\s+(\d+)", text).group(1), 8)

    def assert_tree_copied(self, img, prefix=""):
        for rel, (data, mode) in FILES.items():
            self.assertEqual(self.debugfs(img, "cat %s/%s" % (prefix, rel)), data, rel)
            self.assertEqual(self.image_mode(img, "%s/%s" % (prefix, rel)), mode, rel)
        for rel, mode in DIRS.items():
            self.assertEqual(self.image_mode(img, "%s/%s" % (prefix, rel)), mode, rel)

    def debugfs_names(self, img, path="/"):
        return self.debugfs(img, "ls -p " + path).decode().split("\n")

    def test_every_type_and_block_size(self):
        self.rootfs()
        for fs_type in (2, 3, 4):
            for block in (1024, 2048, 4096):
                with self.subTest(ext=fs_type, block=block):
                    img = self.image()
                    r = self.fw("ext4", "-i", img, "-d", "rootfs", "-p", "-e", fs_type, "-b", block)
                    self.assertEqual(r.status, 0, r)
                    self.assertIn("ext4_mkfs: ext%d\n" % fs_type, r.out)
                    self.assertTrue(r.out.endswith("\nDone ...\n"), r)
                    self.assertIn("Block size: %d \n" % block, r.out)
                    self.assertIn("Size: %d \n" % (16 * MIB), r.out)
                    self.assertIn("skip rootfs/link: not a directory or regular file", r.text)
                    self.fsck_clean(img)
                    info = self.dumpe2fs(img)
                    self.assertEqual(info["Filesystem UUID"], UUID)
                    self.assertEqual(int(info["Block size"]), block)
                    self.assertEqual(self.features(img), FEATURES[fs_type])
                    self.assert_tree_copied(img)

                    r = self.fw("ext4", "-i", img, "-l")
                    self.assertEqual(r.status, 0, r)
                    names = [name for _, name in listing(r.out)]
                    self.assertEqual(names, [".", "..", "lost+found", "bin", "etc", "empty"])
                    self.assertEqual(names, self._ls_names(img))
                    self.fsck_clean(img)

    def _ls_names(self, img):
        # "ls -p" lines: /inode/mode/uid/gid/name/size/
        return [line.split("/")[5] for line in self.debugfs_names(img) if line.startswith("/")]

    def test_listing_matches_debugfs_order_and_types(self):
        self.rootfs()
        img = self.image()
        self.assertEqual(self.fw("ext4", "-i", img, "-d", "rootfs", "-e", "3").status, 0)
        r = self.fw("ext4", "--input", img, "--list")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.startswith("Start to List files for ext4 filesystem.\nls /\n"), r)
        expected = []
        for line in self.debugfs_names(img):
            if line.startswith("/"):
                fields = line.split("/")
                tag = "[dir]" if stat.S_ISDIR(int(fields[2], 8)) else "[fil]"
                expected.append((tag, fields[5]))
        self.assertEqual(listing(r.out), expected)

    def test_done_means(self):
        self.rootfs()
        img = self.image()
        r = self.fw("ext4", "-i", img, "-d", "rootfs", "-p")
        self.assertEqual(r.status, 0, r)
        for line in ("Created filesystem with parameters:", "Features compat: 0x4", "Make empty fs finish...",
                     "Start to Add files to ext4 filesystem.", "mount_point, /", "@add dir: /etc ok...",
                     "@add dir: /etc/sub/deep ok...", "filesize, rootfs/etc/a.conf: 7",
                     "add file: /etc/sub/deep/secret ok...", "Add dirs and files ok.", "Done ..."):
            self.assertIn(line + "\n", r.out)
        self.assertNotIn("hidden", r.out)
        self.fsck_clean(img)
        self.assertEqual(self.features(img), FEATURES[4])
        names = self._ls_names(img)
        self.assertNotIn(".hidden", names)
        self.assertNotIn(".cache", names)
        self.assertNotIn("link", names)

    def test_data_directory_naming(self):
        self.rootfs()
        cases = [("rootfs", ""), ("./rootfs", "/rootfs"), ("rootfs/", "")]
        for data, prefix in cases:
            with self.subTest(data=data):
                img = self.image()
                r = self.fw("ext4", "-i", img, "-d", data, "-e", "2", "-b", "1024")
                self.assertEqual(r.status, 0, r)
                self.fsck_clean(img)
                self.assert_tree_copied(img, prefix)

    def test_mount_point_maps_image_paths(self):
        self.rootfs()
        img = self.image()
        r = self.fw("ext4", "-i", img, "-d", "./rootfs", "-m", "/rootfs/", "-e", "4", "-b", "2048")
        self.assertEqual(r.status, 0, r)
        self.fsck_clean(img)
        self.assert_tree_copied(img)
        r = self.fw("ext4", "-i", img, "-l", "-m", "/rootfs/")
        self.assertEqual(r.status, 0, r)
        self.assertIn("ls /rootfs/\n", r.out)
        self.assertIn(("[dir]", "etc"), listing(r.out))

    def test_large_file_spans_block_groups(self):
        data = os.urandom(10 * MIB)  # past 8192 blocks of 1 KiB: a second group, double-indirect blocks
        self.write("big/blob", data)
        for fs_type in (2, 4):
            with self.subTest(ext=fs_type):
                img = self.image(32 * MIB)
                r = self.fw("ext4", "-i", img, "-d", "big", "-e", fs_type, "-b", "1024")
                self.assertEqual(r.status, 0, r)
                self.fsck_clean(img)
                self.assertEqual(self.debugfs(img, "cat /blob"), data)

    def test_fresh_image_lists_what_mkfs_made(self):
        img = self.image()
        self.assertEqual(self.fw("ext4", "-i", img).status, 0)
        r = self.fw("ext4", "-i", img, "-l")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(listing(r.out), [("[dir]", "."), ("[dir]", ".."), ("[dir]", "lost+found")])

    def test_listing_escapes_control_characters_in_names(self):
        img = self.image()
        self.assertEqual(self.fw("ext4", "-i", img, "-e", "2").status, 0)
        self.write("src", b"x")
        self.sh(peer("debugfs"), "-w", "-R", "write src t\x1b]0;owned\x07", img)
        r = self.fw("ext4", "-i", img, "-l")
        self.assertEqual(r.status, 0, r)
        self.assertIn(("[fil]", "t\\x1b]0;owned\\x07"), listing(r.out))
        self.assertNotIn("\x1b", r.out)

    def test_listing_checks_the_layout_and_reads_no_bitmap(self):
        def mke2fs(img, *args):
            self.sh(peer("mke2fs"), "-q", "-F", *args, img)

        def tool_ext4(img):
            self.assertEqual(self.fw("ext4", "-i", img, "-b", "1024").status, 0)

        bitmap_csum = "ext4_mount: rc = 2133571484 (Block bitmap checksum does not match bitmap)"
        # (how the image is made, its size, offset and bytes written over it, the line -l
        # prints after "Start to List ...", its status)
        cases = [
            (lambda img: mke2fs(img, "-t", "ext2", "-b", "1024"), 512 * 1024, 1044, b"\xff",
             "ext4_mount: rc = 2133571388 (the superblock is corrupt: its first data block is 255, not 1 for "
             "1024-byte blocks)\n", 1),
            (tool_ext4, 8 * MIB, 1044, b"\x40",
             "ext4_mount: rc = 2133571388 (the superblock is corrupt: its first data block is 64, not 1 for "
             "1024-byte blocks)\n", 1),
            (lambda img: mke2fs(img, "-t", "ext4", "-b", "1024", "-O", "^64bit"), 8 * MIB, 2048, b"\x22" * 4,
             "ext4_mount: rc = 2133571352 (group 0's block bitmap at block 572662306 lies outside the file system's "
             "8192 blocks)\n", 1),
            # The block bitmap's checksum no longer matches: listing never reads it.
            (lambda img: mke2fs(img, "-t", "ext4", "-b", "1024", "-O", "^flex_bg"), 8 * MIB, None, b"\xff",
             "ls /\n  [dir] .\n  [dir] ..\n  [dir] lost+found\n", 0),
        ]
        for make, size, offset, data, line, status in cases:
            with self.subTest(line=line):
                img = self.image(size)
                make(img)
                if offset is None:  # in the block bitmap of group 0
                    offset = int(re.search(r"Block bitmap at (\d+)", self.sh(peer("dumpe2fs"), img).stdout.decode())
                                 .group(1)) * 1024 + 1000
                with open(img, "r+b") as f:
                    f.seek(offset)
                    f.write(data)
                before = self.read("i.img")
                r = self.fw("ext4", "-i", img, "-l")
                self.assertEqual(r.status, status, r)
                self.assertTrue(r.out.startswith("Start to List files for ext4 filesystem.\n" + line), r)
                self.assertNotIn(bitmap_csum, r.out)
                self.assertEqual(self.read("i.img"), before)

    def pending_journal(self, img, request):
        """Makes `request` (a debugfs -w request) a transaction in the journal of `img` that
        is not applied yet: the blocks it changes in a copy, all but the superblock's."""
        shutil.copyfile(img, self.path("changed.img"))
        self.sh(peer("debugfs"), "-w", "-R", request, "changed.img")
        before, after = self.read(os.path.basename(img)), self.read("changed.img")
        size = int(self.dumpe2fs(img)["Block size"])
        blocks = [b for b in range(len(before) // size)
                  if b * size != 1024 // size * size and before[b * size:(b + 1) * size] != after[b * size:(b + 1) * size]]
        self.write("tx.bin", b"".join(after[b * size:(b + 1) * size] for b in blocks))
        self.write("cmds", "jo\njw -b %s tx.bin\njc\n" % ",".join(map(str, blocks)))
        self.sh(peer("debugfs"), "-w", "-f", "cmds", img)

    def test_listing_replays_a_pending_journal_into_a_private_copy(self):
        self.rootfs()
        self.write("host.txt", b"from the journal")
        fresh = [".", "..", "lost+found"]
        tree = fresh + ["bin", "etc", "empty"]
        # (how the image is made, how its journal is left, what -l lists)
        cases = [
            (["-e", "3"], lambda img: self.sh(peer("debugfs"), "-w", "-R", "feature needs_recovery", img), fresh),
            (["-e", "4"], lambda img: self.sh(peer("debugfs"), "-w", "-R", "feature needs_recovery", img), fresh),
            (["-d", "rootfs", "-b", "1024"], lambda img: self.pending_journal(img, "write host.txt new"), tree + ["new"]),
            (["-d", "rootfs", "-b", "1024"], lambda img: self.pending_journal(img, "rm /empty"), tree[:-1]),
        ]
        for make, leave, names in cases:
            with self.subTest(make=make, names=names):
                img = self.image()
                self.assertEqual(self.fw("ext4", "-i", img, *make).status, 0)
                leave(img)
                self.assertIn("needs_recovery", self.features(img))
                before, stamp = self.read("i.img"), os.stat(img).st_mtime_ns
                r = self.fw("ext4", "-i", img, "-l", "-v")
                self.assertEqual(r.status, 0, r)
                self.assertIn("%s: the journal holds changes not yet applied; they are replayed into a private copy "
                              "for the listing, the image stays as it is\n" % img, r.out)
                self.assertIn("recovering journal", r.out)
                self.assertEqual([name for _, name in listing(r.out)], names)
                self.assertEqual(self.read("i.img"), before)
                self.assertEqual(os.stat(img).st_mtime_ns, stamp)
                # The changes are still there for the real recovery.
                self.assertIn("needs_recovery", self.features(img))
                self.assertIn(self.sh(peer("e2fsck"), "-fy", img, check=False).returncode, (0, 1))
                self.assertEqual(self._ls_names(img), names)
                self.fsck_clean(img)

    def test_listing_fails_where_no_private_copy_can_be_made(self):
        img = self.image()
        self.assertEqual(self.fw("ext4", "-i", img).status, 0)
        self.sh(peer("debugfs"), "-w", "-R", "feature needs_recovery", img)
        before = self.read("i.img")
        r = self.fw("ext4", "-i", img, "-l", env={"TMPDIR": self.path("missing")})
        self.assertEqual(r.status, 1, r)
        self.assertIn("ext4_recover: rc = 2 (can't make a private copy of the image in %s: No such file or "
                      "directory)\n" % self.path("missing"), r.out)
        self.assertEqual(self.read("i.img"), before)

    def test_full_image_fails_and_stays_consistent(self):
        self.write("full/a/first", b"first file\n")
        self.write("full/a/huge", os.urandom(3 * MIB))
        self.write("full/b/later", b"never reached\n")
        for fs_type, block, size in ((2, 1024, 2 * MIB), (3, 2048, 5 * MIB), (4, 1024, 3 * MIB)):
            with self.subTest(ext=fs_type, block=block):
                img = self.image(size)
                r = self.fw("ext4", "-i", img, "-d", "full", "-e", fs_type, "-b", block)
                self.assertEqual(r.status, 1, r)
                self.assertRegex(r.out, r"ext4_fwrite failed: rc = 2133571400 \(Could not allocate block in ext2 "
                                        r"filesystem\), wcnt:\d+, filesize:%d\n%s\n" % (3 * MIB, re.escape(OVERFLOW)))
                self.assertNotIn("Done", r.out)
                self.fsck_clean(img)
                self.assertEqual(self.debugfs(img, "cat /a/first"), b"first file\n")
                self.assertNotIn("huge", self.debugfs(img, "ls /a").decode())
                self.assertNotIn("later", self.debugfs(img, "ls /b").decode())

    def test_out_of_inodes_and_directory_room(self):
        for i in range(300):
            self.write("many/f%03d" % i, b"%d\n" % i)
        for i in range(300):
            os.makedirs(self.path("dirs", "d" + "n" * 200 + "%03d" % i))
        cases = (("many", 1024, r"ext4_fopen failed: rc = 2133571401 \(Could not allocate inode in ext2 filesystem\)"),
                 ("dirs", 4096, r"mkdir /dn+\d+ failed: rc = 2133571400 \(Could not allocate block in ext2 filesystem\)"))
        for data, block, failed in cases:
            with self.subTest(data=data):
                img = self.image(1 * MIB)
                r = self.fw("ext4", "-i", img, "-d", data, "-e", "2", "-b", block)
                self.assertEqual(r.status, 1, r)
                self.assertRegex(r.out, failed + "\n" + re.escape(OVERFLOW) + "\n")
                self.fsck_clean(img)

    def test_refusals(self):
        img = self.image(1 * MIB)
        fifo = self.path("fifo")
        os.mkfifo(fifo)  # refused at once rather than waited on
        usage_head = "Welcome in lwext4_mkfs tool ."
        cases = [
            (["-i", fifo], ["open_filedev: fail", fifo + ": not a regular file or block device",
                            "open_filedev error"]),
            (["-i", fifo, "-l"], ["open_filedev: fail", "not a regular file or block device"]),
            (["-i", "/dev/null"], ["open_filedev: fail", "not a regular file or block device"]),
            ([], ["can't find input file or input file is not exist.[ ]", "open_filedev error"]),
            (["-b", "512"], ["parse_opt: block_size = 512 unsupported", "parse_opt error"]),
            (["-b", "4k"], ["parse_opt: block_size = 4 unsupported", "parse_opt error"]),
            (["-e", "5", "-i", img], ["parse_opt: fs_type = 5 unsupported", "parse_opt error"]),
            (["-e", "x"], ["parse_opt: fs_type = 0 unsupported", "parse_opt error"]),
            (["-w", "-i", img], ["open_winpartition: this mode should be used only under windows !",
                                 "open_filedev error"]),
            (["-i", "missing.img"], ["can't find input file or input file is not exist.[missing.img]",
                                     "open_filedev error"]),
            (["-i", self.tmp], ["open_filedev: fail", "open_filedev error"]),
            (["-q"], [usage_head, "(default 4096)", "parse_opt error"]),
            (["-i"], [usage_head, "parse_opt error"]),
            (["-i", img, "-e", "4"], ["ext4_mkfs error: 2133571413 (the image is too small for a journal"]),
            (["-i", img, "-l"], ["Start to List files for ext4 filesystem.",
                                  "ext4_mount: rc = 2133571347 (Bad magic number in super-block)\n"]),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                r = self.fw("ext4", *args)
                self.assertEqual(r.status, 1, r)
                for line in lines:
                    self.assertIn(line, r.out)
                self.assertNotIn("Done", r.out)
        self.assertEqual(self.read("i.img"), bytes(1 * MIB))  # refused images stay as they were

    def test_inputs_are_checked_before_the_image_is_touched(self):
        self.rootfs()
        img = self.image()
        self.assertEqual(self.fw("ext4", "-i", img, "-d", "rootfs").status, 0)
        before = self.read("i.img")
        cases = [
            (["-d", "nothere"], "open nothere failed: No such file or directory\n"),
            (["-d", "rootfs", "-m", "/mnt"], "ext4_mount: rc = 22 (the mount point must begin and end with \"/\")\n"),
            (["-d", "rootfs", "-m", "/mnt/"], "/bin is not under the mount point /mnt/\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                r = self.fw("ext4", "-i", img, *args)
                self.assertEqual(r.status, 1, r)
                self.assertIn(line, r.out)
                self.assertNotIn("ext4_mkfs", r.out)
                self.assertEqual(self.read("i.img"), before)
        self.fsck_clean(img)
        self.assert_tree_copied(img)

    def test_version_acts_at_once(self):
        for args in (["-x"], ["-x", "-b", "512"], ["-b", "512", "--version"], ["-x", "-q"]):
            with self.subTest(args=args):
                r = self.fw("ext4", *args)
                self.assertEqual((r.status, r.out), (0, "2.0.1\n"))


if __name__ == "__main__":
    main()
