"""The lfs command: images made from directory trees are checked by an independent
reader of the format (every commit checksum, tag chain and CTZ list, and the layout
rules a device relies on), read back by the tool itself, and compared with the tree
by diff; hand-made images stand in for what devices and attackers leave."""
import os
import shutil
import struct
import subprocess
import time

import lfs_walker
from fwtest import ToolTest, main

MIB = 0x100000


class LfsCommand(ToolTest):
    def make_tree(self, root="tree"):
        """A tree with every kind of entry the tool stores, each with its own mtime."""
        files = {
            "zero": b"",
            "one": b"1",
            "inline64": bytes(range(64)),
            "ctz65": bytes(range(65)),
            "big.bin": os.urandom(300000),
            "d/hello.txt": b"hello world\n",
            "d/data.bin": bytes(i & 0xFF for i in range(5000)),
            "d/e/deep": b"deep",
            "k": b"prefix", "kk": b"longer", "k.txt": b"dot",
            "caf\u00e9": b"utf-8 name",
        }
        for i in range(300):
            files["many/%s%d" % ("ab"[i % 2] * (1 + i % 4), i)] = b"%d" % i
        for rel, data in files.items():
            self.write(os.path.join(root, rel), data)
        os.makedirs(self.path(root, "empty", "inner"))
        stamp = 1700000000
        for rel in sorted(files):
            stamp += 7
            os.utime(self.path(root, rel), (stamp, stamp))
        return files

    def check_image(self, name, files, block_size=4096, block_count=256):
        with open(self.path(name), "rb") as f:
            data = f.read()
        tree = lfs_walker.check_fresh(data, block_size, block_count)
        for rel, content in files.items():
            entry = tree["/" + rel]
            self.assertEqual(entry["type"], "file", rel)
            self.assertEqual(entry["data"], content, rel)
            mtime = struct.pack("<I", int(os.stat(self.path("tree", rel)).st_mtime))
            self.assertEqual(entry["attrs"], {ord("t"): mtime, ord("c"): mtime}, rel)
        self.assertEqual(tree["/empty/inner"]["type"], "dir")
        root = tree["/"]["attrs"]
        self.assertEqual(len(root[ord("t")]), 8)
        self.assertEqual(root[ord("t")], root[ord("c")])
        self.assertLess(abs(struct.unpack("<q", root[ord("t")])[0] - time.time()), 600)
        return tree

    def test_create_then_unpack_gives_the_same_tree(self):
        files = self.make_tree()
        r = self.fw("lfs", "img", "-c", "tree", "-s", "0x100000")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.path.getsize(self.path("img")), MIB)
        self.check_image("img", files)

        r = self.fw("lfs", "img", "-u", "out", "-s", "0x100000")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Directory ./out/ does not exists. Try to create it.", r.out)
        self.assertIn("d/hello.txt\t > ./out/d/hello.txt\tsize: 12 Bytes", r.out)
        diff = self.sh("diff", "-r", "tree", "out", check=False)
        self.assertEqual(diff.returncode, 0, diff.stdout.decode())
        for rel in files:
            self.assertEqual(int(os.stat(self.path("out", rel)).st_mtime),
                             int(os.stat(self.path("tree", rel)).st_mtime), rel)

    def test_names_up_to_the_longest_unpack(self):
        files = {"n" * length: b"%d" % length for length in (248, 249, 254, 255)}
        files["d" * 255 + "/" + "f" * 255] = b"nested"
        for rel, data in files.items():
            self.write(os.path.join("tree", rel), data)
        self.assertEqual(self.fw("lfs", "img", "-c", "tree", "-s", "0x40000").status, 0)
        r = self.fw("lfs", "img", "-u", "out", "-s", "0x40000")
        self.assertEqual(r.status, 0, r)
        diff = self.sh("diff", "-r", "tree", "out", check=False)
        self.assertEqual(diff.returncode, 0, diff.stdout.decode())

    def test_superblock_fields_as_od_shows_them(self):
        self.make_tree()
        for block, count, args in ((4096, 256, []), (512, 2048, ["-b", "512"])):
            r = self.fw("lfs", "img", "-c", "tree", "-s", "0x100000", *args)
            self.assertEqual(r.status, 0, r)
            magic = self.sh("od", "-A", "n", "-c", "-j", "8", "-N", "8", "img").stdout.decode().split()
            self.assertEqual(magic, list("littlefs"))
            words = self.sh("od", "-A", "n", "-t", "u4", "-j", "20", "-N", "24", "img").stdout.decode().split()
            self.assertEqual([int(w) for w in words], [0x20000, block, count, 255, 0x7FFFFFFF, 1022])

    def test_block_size_512_and_a_size_not_a_multiple_of_four(self):
        files = self.make_tree()
        r = self.fw("lfs", "img", "-c", "tree", "-s", "0x100003", "-b", "512")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(os.path.getsize(self.path("img")), MIB)
        self.check_image("img", files, 512, 2048)

    def test_bytes_past_the_last_whole_block_read_as_erased(self):
        self.write("tree/f", os.urandom(30000))
        r = self.fw("lfs", "img", "-c", "tree", "-s", str(0x10000 + 0x106))
        self.assertEqual(r.status, 0, r)
        data = self.read("img")
        self.assertEqual(len(data), 0x10104)
        self.assertEqual(data[0x10000:], b"\xff" * 0x104)
        self.assertEqual(len(lfs_walker.check_fresh(data[:0x10000], 4096, 16)["/f"]["data"]), 30000)

    def test_options_without_effect(self):
        files = self.make_tree()
        self.assertEqual(self.fw("lfs", "a.img", "-c", "tree", "-s", "0x100000").status, 0)
        r = self.fw("lfs", "b.img", "-c", "tree", "-s", "0x100000", "-p", "256", "-r", "16", "-y", "500",
                    "-h", "16", "-k", "8")
        self.assertEqual(r.status, 0, r)
        a, b = self.check_image("a.img", files), self.check_image("b.img", files)
        del a["/"], b["/"]  # creation times
        self.assertEqual(a, b)

    def test_listing_shows_every_entry_and_the_creation_time(self):
        files = self.make_tree()
        self.assertEqual(self.fw("lfs", "img", "-c", "tree", "-s", "0x100000").status, 0)
        r = self.fw("lfs", "img", "-l", "-s", "0x100000")
        self.assertEqual(r.status, 0, r)
        lines = r.out.splitlines()
        for rel, content in files.items():
            when = time.asctime(time.localtime(int(os.stat(self.path("tree", rel)).st_mtime)))
            self.assertIn("%d\t/%s\t%s" % (len(content), rel, when), lines)
        for d in ("d", "d/e", "many", "empty", "empty/inner"):
            self.assertTrue(any(line.startswith("<dir>\t/%s\t" % d) for line in lines), d)
        self.assertEqual(len(lines), len(files) + 6)
        self.assertTrue(lines[-1].startswith("Creation time:\t"))

    def test_skip_list_and_symbolic_links(self):
        self.write("tree/keep", b"kept")
        self.write("tree/.git/config", b"x")
        for name in (".gitignore", ".gitmodules", ".DS_Store"):
            self.write("tree/" + name, b"x")
        self.write("elsewhere/target.txt", b"through a link")
        os.symlink(self.path("elsewhere"), self.path("tree", "dirlink"))
        os.symlink("../elsewhere/target.txt", self.path("tree", "filelink"))
        os.symlink("missing", self.path("tree", "dangling"))
        r = self.fw("lfs", "img", "-c", "tree", "-s", "0x40000")
        self.assertEqual(r.status, 0, r)
        for name in (".git", ".gitignore", ".gitmodules", ".DS_Store"):
            self.assertIn("skipping %s\n" % name, r.err)
        self.assertIn("symlink %s points to directory %s - skipping" %
                      (os.path.join("tree/", "dirlink"), os.path.realpath(self.path("elsewhere"))), r.err)
        self.assertIn("realpath tree/missing: No such file or directory", r.err)
        with open(self.path("img"), "rb") as f:
            tree = lfs_walker.check_fresh(f.read(), 4096, 64)
        self.assertEqual(sorted(tree), ["/", "/filelink", "/keep"])
        self.assertEqual(tree["/filelink"]["data"], b"through a link")

    def test_debug_output_names_each_file(self):
        self.write("tree/a/b.txt", b"12345")
        r = self.fw("lfs", "img", "-c", "tree", "-s", "0x40000", "-d")
        self.assertEqual(r.status, 0, r)
        self.assertIn("/a/b.txt\nfile size: 5\n", r.out)

    def test_full_file_system_writes_no_image(self):
        self.write("tree/small", b"s")
        self.write("tree/zz_big", os.urandom(20000))
        r = self.fw("lfs", "img", "-c", "tree", "-s", "0x4000")
        self.assertEqual(r.status, 255, r)
        self.assertIn("lfs_write error(-28): File system is full.\n", r.err)
        self.assertIn("Create littleFS: img failed!", r.text)
        self.assertFalse(os.path.exists(self.path("img")))
        self.write("img", b"an older image")
        self.assertEqual(self.fw("lfs", "img", "-c", "tree", "-s", "0x4000").status, 255)
        self.assertEqual(self.read("img"), b"an older image")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["img", "tree"])

    def test_refusals_say_why(self):
        self.write("tree/f", b"f")
        cases = [
            (["img", "-c", "tree", "-s", "0x100000", "-b", "100"], "block size 100 is not a multiple of 64"),
            (["img", "-c", "tree", "-s", "0x100000", "-b", "0"], "block size 0 is not a multiple of 64"),
            (["img", "-c", "tree", "-s", "0x100000", "-b", "64"], "block size 64 is not a multiple of 64"),
            (["img", "-c", "tree", "-s", "0x1000"], "holds fewer than two blocks of 4096 bytes"),
            (["img", "-c", "tree", "-s", "big"], "invalid file system size 'big'"),
            (["img", "-c", "missing", "-s", "0x10000"], "warning: can't read source directory"),
        ]
        for args, message in cases:
            r = self.fw("lfs", *args)
            self.assertEqual(r.status, 255, args)
            self.assertIn(message, r.err, args)
            self.assertFalse(os.path.exists(self.path("img")), args)
        # The size is required: without it the run stops at the parse.
        for args in (["img", "-c", "tree"], ["img", "-l"]):
            r = self.fw("lfs", *args)
            self.assertEqual(r.status, 255)
            self.assertEqual(r.out.splitlines()[:2], ["lfs: missing -s <fs size>", "SYNOPSIS"])
            self.assertNotIn("littleFS", r.text)
            self.assertFalse(os.path.exists(self.path("img")), args)
        # A FIFO is refused at once rather than waited on.
        os.mkfifo(self.path("fifo"))
        os.mkdir(self.path("adir"))
        images = [("nothere", "error: failed to open image file\n"),
                  ("fifo", "error: the image file fifo is not a regular file\n"),
                  ("adir", "error: the image file adir is not a regular file\n")]
        for image, message in images:
            for args, word in ((["-l"], "List"), (["-u", "out"], "Unpack")):
                r = self.fw("lfs", image, *args, "-s", "0x10000")
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.err, message)
                self.assertIn("%s littleFS: %s failed!" % (word, image), r.text)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_listing_an_image_of_another_geometry_fails(self):
        self.write("tree/f", b"f")
        self.assertEqual(self.fw("lfs", "img", "-c", "tree", "-s", "0x10000").status, 0)
        r = self.fw("lfs", "img", "-l", "-s", "0x10000", "-b", "512")
        self.assertEqual(r.status, 255, r)
        self.assertIn("can't mount image: the image has blocks of 4096 bytes, not 512", r.err)
        r = self.fw("lfs", "img", "-l", "-s", "0x20000")
        self.assertEqual(r.status, 255, r)
        self.assertIn("error: couldn't read image file", r.err)

    def crafted(self, entries, block_size=512, count=16, pointers=()):
        """An image whose root holds `entries` in one commit: [(name bytes, contents)] for
        inline files, [(name bytes, (head, size))] for CTZ files; `pointers` [(block,
        word)] are the first words (pointer 0) of blocks."""
        root = lfs_walker.BlockWriter(block_size, 1)
        root.tag(0x0FF, 0, b"littlefs").tag(0x201, 0, lfs_walker.superblock_fields(block_size, count))
        for i, (name, data) in enumerate(entries, start=1):
            root.tag(0x001, i, name)
            if isinstance(data, tuple):
                root.tag(0x202, i, struct.pack("<II", *data))
            else:
                root.tag(0x201, i, data)
        root.commit()
        image = bytearray([0xFF]) * (block_size * count)
        image[0:block_size] = root.buf
        for block, word in pointers:
            image[block * block_size:block * block_size + 4] = struct.pack("<I", word)
        return bytes(image)

    def test_control_characters_in_names_are_escaped_and_not_unpacked(self):
        names = [(b"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"),
                 (b"a\n5\tforged", "a\\x0a5\\x09forged"),
                 (b"csi\xc2\x9b2J", "csi\\xc2\\x9b2J")]
        for name, shown in names:
            self.write("img", self.crafted([(b"0", b"fine"), (name, b"hostile"), (b"zz", b"after")]))
            r = self.fw("lfs", "img", "-l", "-s", str(512 * 16), "-b", "512")
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.out.splitlines(), ["4\t/0", "7\t/" + shown, "5\t/zz"])
            # The entry is skipped with one line; what sorts after it is unpacked too.
            shutil.rmtree(self.path("out"), ignore_errors=True)
            r = self.fw("lfs", "img", "-u", "out", "-s", str(512 * 16), "-b", "512")
            self.assertEqual(r.status, 255, r)
            self.assertEqual(r.err, "skipping entry with unusable name '%s' in ''\n" % shown)
            self.assertNotIn("\x1b]", r.out + r.err)
            self.assertEqual(sorted(os.listdir(self.path("out"))), ["0", "zz"])
            self.assertEqual(self.read("out/zz"), b"after")

    def assert_damaged_alone(self, size, damage, listed, tree=None):
        """-l lists `listed` ({path: size text, "<dir>" or "<damaged>"}) and says why for each
        path of `damage`; -u unpacks all but those, each equal to `tree` when given; both
        end with 255."""
        r = self.fw("lfs", "img", "-l", *size)
        self.assertEqual(r.status, 255, r)
        lines = [line.split("\t") for line in r.out.splitlines() if "\t/" in line]
        self.assertEqual({line[1]: line[0] for line in lines}, listed)
        self.assertEqual(r.err, "".join("damaged entry '%s': %s\n" % item for item in damage.items()))
        self.assertIn("List littleFS: img failed!", r.text)
        shutil.rmtree(self.path("out"), ignore_errors=True)
        r = self.fw("lfs", "img", "-u", "out", *size)
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.err, "".join("skipping damaged entry '%s': %s\n" % item for item in damage.items()))
        self.assertIn("Unpack littleFS: img failed!", r.text)
        unpacked = set()
        for top, _, names in os.walk(self.path("out")):
            unpacked.update("/" + os.path.relpath(os.path.join(top, name), self.path("out")) for name in names)
        self.assertEqual(unpacked, {path for path, what in listed.items() if what not in ("<dir>", "<damaged>")})
        for path in unpacked if tree else ():
            self.assertEqual(self.read("out" + path), self.read(tree + path), path)

    def test_files_whose_data_lists_are_unsound_are_damaged_alone(self):
        # In a 1 MiB image: 150 files of 1 MiB on one block that leads to itself, which
        # would unpack to 150 MiB; two files whose lists meet in block 2. Beside them, a
        # sound file.
        loop = "its data list passes block 2 twice"
        cases = [
            ([(b"f%03d" % i, (2, MIB)) for i in range(150)], [(2, 2)], {"/f%03d" % i: loop for i in range(150)}),
            ([(b"a", (3, 8000)), (b"b", (4, 8000))], [(3, 2), (4, 2)],
             {"/a": "its data list shares block 2 with '/b'", "/b": "its data list shares block 2 with '/a'"}),
        ]
        for entries, pointers, damage in cases:
            with self.subTest(files=len(entries)):
                self.write("img", self.crafted(entries + [(b"z", b"sound")], 4096, 256, pointers))
                listed = dict.fromkeys(damage, "<damaged>")
                listed["/z"] = "5"
                self.assert_damaged_alone(["-s", str(MIB)], damage, listed)
                self.assertEqual(self.read("out/z"), b"sound")

    def test_a_file_whose_block_holds_metadata_is_damaged_and_the_rest_unpacked(self):
        # An image the tool wrote, then changed as a device leaves it when it gave a block
        # of big.bin to a metadata pair, or big.bin's list meets another file's: pointer 0
        # of big.bin's last block names that block.
        files = {"big.bin": bytes(range(256)) * 40, "small": b"s", "z.bin": os.urandom(9000),
                 "d/inner.txt": b"inner", "d/more.bin": os.urandom(5000)}
        for rel, data in files.items():
            self.write(os.path.join("tree", rel), data)
        self.assertEqual(self.fw("lfs", "clean.img", "-c", "tree", "-s", "0x40000").status, 0)
        clean = self.read("clean.img")
        image = lfs_walker.Image(clean, 4096)
        _, _, _, mdirs = image.mount()
        structs = {e["name"]: struct.unpack("<II", e["struct"]) for m in mdirs for e in m.entries
                   if e["struct_type"] in (0x200, 0x202)}

        def current_block(pair):
            m = image.fetch(pair)
            return m.pair[m.block_index]

        d_block, root_block = current_block(structs[b"d"]), current_block((0, 1))
        z_head = structs[b"z.bin"][0]
        z_middle = struct.unpack_from("<I", clean, z_head * 4096)[0]
        big = "/big.bin"
        cases = [
            (d_block, {big: "its data list runs into block %d of a metadata pair" % d_block}),
            (root_block, {big: "its data list runs into block %d of a metadata pair" % root_block}),
            (z_middle, {big: "its data list shares block %d with '/z.bin'" % z_middle,
                        "/z.bin": "its data list shares block %d with '/big.bin'" % z_middle}),
        ]
        for block, damage in cases:
            with self.subTest(block=block):
                edited = bytearray(clean)
                head = structs[b"big.bin"][0]
                edited[head * 4096:head * 4096 + 4] = struct.pack("<I", block)
                self.write("img", bytes(edited))
                listed = {"/" + rel: str(len(data)) for rel, data in files.items()}
                listed["/d"] = "<dir>"
                listed.update(dict.fromkeys(damage, "<damaged>"))
                self.assert_damaged_alone(["-s", "0x40000"], damage, listed, "tree")

    def test_a_name_given_twice_is_refused(self):
        # Opening by path would find one of them twice, the other never.
        cases = [
            ([(b"a", b"first"), (b"b", b"between"), (b"a", b"second")], "a"),
            ([(b"t\x1b]0;x\x07", b"1"), (b"t\x1b]0;x\x07", (2, 100))], "t\\x1b]0;x\\x07"),
        ]
        for entries, shown in cases:
            self.write("img", self.crafted(entries))
            for args, word in ((["-l"], "List"), (["-u", "out"], "Unpack")):
                r = self.fw("lfs", "img", *args, "-s", str(512 * 16), "-b", "512")
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.err, "error: can't mount image: directory '/' holds two entries named '%s'\n"
                                 % shown)
                self.assertIn("%s littleFS: img failed!" % word, r.text)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_damaged_files_are_listed_as_damaged_and_the_rest_unpacked(self):
        # A list that leads off the image, and a size no file can have.
        self.write("img", self.crafted([(b"a", b"fine"), (b"f\x07", (900, 1000)), (b"g", (4, 0xFFFFFFFF)),
                                        (b"z", b"last")]))
        size = ["-s", str(512 * 16), "-b", "512"]
        why = {"/f\\x07": "its data list leads outside the image",
               "/g": "its size 4294967295 exceeds the largest file of 2147483647 bytes"}
        r = self.fw("lfs", "img", "-l", *size)
        self.assertEqual(r.status, 255, r)
        self.assertTrue(r.out.startswith("4\t/a\n<damaged>\t/f\\x07\n<damaged>\t/g\n4\t/z\n"), r.out)
        self.assertEqual(r.err, "".join("damaged entry '%s': %s\n" % item for item in why.items()))
        self.assertIn("List littleFS: img failed!", r.text)
        r = self.fw("lfs", "img", "-u", "out", *size)
        self.assertEqual(r.status, 255, r)
        # A name it would not write is refused before the damage behind it.
        self.assertEqual(r.err, "skipping entry with unusable name 'f\\x07' in ''\n"
                         "skipping damaged entry '/g': %s\n" % why["/g"])
        self.assertIn("Unpack littleFS: img failed!", r.text)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a", "z"])
        self.assertEqual(self.read("out/z"), b"last")

    def test_a_file_block_in_the_older_half_of_a_pair_is_read_with_a_warning(self):
        # A device nearly full leaves the first block of /f in block 1: the half of the
        # root's pair {0, 1} that the root is not read from.
        bs, count = 512, 16
        data = bytes((i * 7 + 3) & 0xFF for i in range(1000))
        image = bytearray(self.crafted([(b"f", (2, len(data)))], bs, count, pointers=[(2, 1)]))
        image[bs:2 * bs] = data[:bs]
        image[2 * bs + 4:2 * bs + 4 + len(data) - bs] = data[bs:]
        self.write("img", bytes(image))
        size = ["-s", str(bs * count), "-b", str(bs)]
        warning = "warning: block 1 of '/f' is also the older half of a metadata pair\n"
        r = self.fw("lfs", "img", "-l", *size)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, "1000\t/f\n")
        self.assertEqual(r.err, warning)
        r = self.fw("lfs", "img", "-u", "out", *size)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, warning)
        self.assertEqual(self.read("out/f"), data)

    def test_unpacking_a_hostile_image_stays_in_the_target(self):
        self.write("img", self.crafted([(b"../x", b"escaped"), (b"a", b"fine")]))
        os.mkdir(self.path("work"))
        r = self.fw("lfs", "../img", "-u", "out", "-s", str(512 * 16), "-b", "512", cwd=self.path("work"))
        self.assertEqual(r.status, 255, r)
        self.assertIn("unusable name '../x'", r.err)
        self.assertFalse(os.path.exists(self.path("x")))
        self.assertFalse(os.path.exists(self.path("work", "x")))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["img", "work"])

    def test_unpacking_never_replaces_the_image(self):
        self.write("src/img", b"a file named like the image")
        self.write("src/z", b"last")
        self.assertEqual(self.fw("lfs", "img", "-c", "src", "-s", "0x10000").status, 0)
        image = self.read("img")
        r = self.fw("lfs", "img", "-u", "./", "-s", "0x10000")
        self.assertEqual(r.status, 255, r)
        self.assertIn("The output ./img is the input img; write the output to another file.", r.err)
        self.assertEqual(self.read("img"), image)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["img", "src"])

    def test_device_history_lists_and_unpacks(self):
        # Commit 1 makes "a" and "c"; commit 2 inserts "b"; commit 3 deletes "a" and
        # rewrites "c"; an unfinished fourth commit changes nothing.
        bs, count = 512, 16
        root = lfs_walker.BlockWriter(bs, 3)
        root.tag(0x0FF, 0, b"littlefs").tag(0x201, 0, lfs_walker.superblock_fields(bs, count, 0x00020001))
        root.tag(0x001, 1, b"a").tag(0x201, 1, b"one").tag(0x001, 2, b"c").tag(0x201, 2, b"three").commit()
        root.tag(0x401, 2).tag(0x001, 2, b"b").tag(0x201, 2, b"two").tag(0x374, 2, struct.pack("<I", 1600000000))
        root.commit()
        root.tag(0x4FF, 1).tag(0x201, 2, b"THREE").commit()
        root.tag(0x201, 1, b"torn")
        image = bytearray([0xFF]) * (bs * count)
        image[0:bs] = root.buf
        self.write("img", bytes(image))
        size = str(bs * count)
        r = self.fw("lfs", "img", "-l", "-s", size, "-b", "512")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out.splitlines(),
                         ["3\t/b\t" + time.asctime(time.localtime(1600000000)), "5\t/c"])
        r = self.fw("lfs", "img", "-u", "out", "-s", size, "-b", "512")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["b", "c"])
        self.assertEqual(self.read("out/c"), b"THREE")
        self.assertEqual(int(os.stat(self.path("out", "b")).st_mtime), 1600000000)


if __name__ == "__main__":
    main()
