"""The diff command's patch roads (-i, -t, -a) on real files, with the patch
checked by an independent reading of its header, entry table and CRCs."""
import hashlib
import os
import random
import struct
import zipfile

from fwtest import EXAMPLES, ToolTest, main

CONFIG = "ram_buf: 50\nflash_buf: 4\nflash_sector: 4096\ndiff_mode: \"010\"\ndouble_control: 0\n"


def crc16_arc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def program_like(size, seed):
    """Bytes shaped like code: a small vocabulary of words, some noise, some padding."""
    rnd = random.Random(seed)
    words = [rnd.randbytes(4) for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        r = rnd.random()
        if r < 0.8:
            out += rnd.choice(words)
        elif r < 0.95:
            out += rnd.randbytes(4)
        else:
            out += bytes(rnd.randrange(200))
    return bytes(out[:size])


def read_patch(patch):
    """Header and entries as the format lays them out, read without the tool."""
    (magic, version, dhlen, piece_sum, old_size, old_check, new_size, new_check, sector, flash_buf, ram_buf,
     pair_offset) = struct.unpack_from("<8sBHBIHIHHIII", patch, 0)
    hdr = dict(magic=magic, version=version, dhlen=dhlen, piece_sum=piece_sum, old_size=old_size,
               old_check=old_check, new_size=new_size, new_check=new_check, sector=sector, flash_buf=flash_buf,
               ram_buf=ram_buf, pair_offset=pair_offset)
    entries, pos = [], pair_offset
    for _ in range(piece_sum):
        etype, p_size, raw_size, p_offset, subs = struct.unpack_from("<BIIIB", patch, pos)
        pos += 14
        pieces = []
        for _ in range(subs):
            pieces.append(struct.unpack_from("<HII", patch, pos))
            pos += 10
        entries.append(dict(type=etype, p_size=p_size, raw_size=raw_size, p_offset=p_offset, pieces=pieces))
    return hdr, entries, pos


class DiffCommand(ToolTest):
    def setUp(self):
        super().setUp()
        self.write("diffconfig.yaml", CONFIG)
        self.old = program_like(150000, 1)
        new = bytearray(self.old)
        new[20000:20000] = random.Random(2).randbytes(333)
        for i in range(60000, len(new), 17011):
            new[i] ^= 0x55
        self.new = bytes(new)
        self.write("a.bin", self.old)
        self.write("b.bin", self.new)

    def diff(self, *args, **kw):
        return self.fw("diff", *args, **kw)

    def check_patch(self, patch, old, new, flash_buf=4096, sector=4096, ram=50 * 1024):
        hdr, entries, table_end = read_patch(patch)
        self.assertEqual(hdr["magic"], b"ZEVODIFF")
        self.assertEqual(hdr["version"], 2)
        self.assertEqual(hdr["pair_offset"], 38)
        self.assertEqual(hdr["dhlen"], table_end)
        self.assertEqual(hdr["dhlen"], 38 + 14 * len(entries) + 10 * sum(len(e["pieces"]) for e in entries))
        self.assertEqual((hdr["old_size"], hdr["new_size"]), (len(old), len(new)))
        self.assertEqual(hdr["old_check"], crc16_arc(old))
        self.assertEqual(hdr["new_check"], crc16_arc(new))
        self.assertEqual((hdr["sector"], hdr["flash_buf"], hdr["ram_buf"]), (sector, flash_buf, ram))
        self.assertLessEqual(hdr["piece_sum"], 50)
        # Payloads back to back in reverse entry order, the first entry's ending the patch.
        pos = hdr["dhlen"]
        for e in reversed(entries):
            self.assertEqual(e["p_offset"], pos)
            pos += e["p_size"]
        self.assertEqual(pos, len(patch))
        seen = []
        for i, e in enumerate(entries):
            self.assertIn(e["type"] >> 4, (1, 2))
            self.assertEqual(e["type"] & 15, 2 if len(e["pieces"]) > 1 else 1)
            self.assertLessEqual(int(e["raw_size"] * 2.2), ram)
            if i == 0:
                self.assertEqual(len(e["pieces"]), 1)
            for check, size, offset in e["pieces"]:
                self.assertEqual(offset % flash_buf, 0)
                self.assertEqual(size, min(flash_buf, len(new) - offset))
                self.assertEqual(check, crc16_arc(new[offset:offset + size]))
                seen.append(offset)
        self.assertEqual(sorted(seen), list(range(0, len(new), flash_buf)))

    def test_make_test_and_apply_a_patch(self):
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.text.splitlines()[0], "diffconfig.yaml|a.bin|b.bin|")
        patch = self.read("delta.patch")
        self.check_patch(patch, self.old, self.new)
        self.assertLess(len(patch), len(self.new) // 10)

        r = self.diff("diffconfig.yaml", "-t", "a.bin", "b.bin", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertIn("patch test successful", r.text)

        r = self.diff("diffconfig.yaml", "-a", "a.bin", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.text.splitlines()[0], "diffconfig.yaml|a.bin|delta.patch")
        self.assertIn("patch file successful", r.text)
        self.assertEqual(self.read("new_file"), self.new)

    def test_output_name_and_its_directory(self):
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "out/p/x.patch")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.text.splitlines()[0].endswith("|out/p/x.patch"))
        self.check_patch(self.read("out/p/x.patch"), self.old, self.new)
        self.assertFalse(os.path.exists(self.path("delta.patch")))

    def test_patch_is_the_same_on_every_build(self):
        # The same bytes from fwtool and fwtool32, from run to run, and on one
        # processor, where the engine runs without helper threads.
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "one.patch")
        self.assertEqual(r.status, 0, r)
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "two.patch")
        self.assertEqual(self.read("one.patch"), self.read("two.patch"))
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "alone.patch", one_processor=True)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("one.patch"), self.read("alone.patch"))
        self.assertEqual(hashlib.sha256(self.read("one.patch")).hexdigest(),
                         "54b178f90859fb332868f73c810c2f59a066b1bb63ee2aea6bcb5d1da13ea8df")

    def test_engine_settings_from_a_package(self):
        pkg = self.path("image.zip")
        with zipfile.ZipFile(pkg, "w") as z:
            z.writestr("config.yaml", "chip: x\ndiff:\n  ram_buf: 64\n  flash_buf: 8\n  flash_sector: 4096\n"
                                      "  diff_mode: \"010\"\n  double_control: 0\n")
        r = self.diff("image.zip", "-i", "a.bin", "b.bin")
        self.assertEqual(r.status, 0, r)
        self.check_patch(self.read("delta.patch"), self.old, self.new, flash_buf=8192, ram=64 * 1024)
        r = self.diff("image.zip", "-a", "a.bin", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("new_file"), self.new)

        with zipfile.ZipFile(self.path("partial.zip"), "w") as z:
            z.writestr("config.yaml", "chip: x\ndiff:\n  ram_buf: 64\n  flash_buf: 8\n  flash_sector: 4096\n"
                                      "  diff_mode: \"010\"\n")
        r = self.diff("partial.zip", "-i", "a.bin", "b.bin", "-o", "q.patch")
        self.assertEqual(r.status, 255)
        self.assertIn("[ERROR]diff parameters maybe missing...\n", r.text)
        self.assertNotIn("no diff parameters could be read", r.text, "one line per refusal")
        self.assertFalse(os.path.exists(self.path("q.patch")))

    def test_missing_keys_take_their_defaults(self):
        self.write("short.yaml", "flash_sector: 4096\n")
        r = self.diff("short.yaml", "-i", "a.bin", "b.bin")
        self.assertEqual(r.status, 0, r)
        self.assertIn("ram_buf:50 KB, flash_buf:4 KB, flash_sector:4096 BYTES, diff_mode:010", r.text)

    def test_refusals(self):
        self.write("zero.yaml", "flash_buf: 0\nflash_sector: 4096\n")
        self.write("big.yaml", "flash_buf: 4096\nflash_sector: 4096\nram_buf: 10000\n")
        self.write("nosector.yaml", "ram_buf: 50\n")
        self.write("small.bin", self.old[:3000])
        self.write("absurd.yaml", CONFIG.replace("flash_buf: 4", "flash_buf: 2000000000"))
        self.write("mode.yaml", CONFIG.replace('"010"', '"012"'))
        self.write("long.yaml", CONFIG.replace('"010"', '"00010"'))
        self.write("large.bin", program_like(300000, 3))
        os.mkdir(self.path("new_file"))
        cases = [
            (["absurd.yaml", "-a", "a.bin", "b.bin"],
             "flash_buf:2000000000 KB is larger than any image the engine takes (52428799 bytes)"),
            (["mode.yaml", "-i", "a.bin", "b.bin"], '`diff_mode`: "012" must be 1 to 4 binary digits, one per mode'),
            (["long.yaml", "-a", "a.bin", "b.bin"], '`diff_mode`: "00010" must be 1 to 4 binary digits, one per mode'),
            (["diffconfig.yaml", "-i", "a.bin", "large.bin"],
             "the new image needs 74 pieces of 4 KB, more than 50: flash_buf must grow to at least 6 KB"),
            (["diffconfig.yaml", "-a", "a.bin", "nothere.patch"], "cannot read patch file nothere.patch"),
            (["nothere.yaml", "-i", "a.bin", "b.bin"], "no diff parameters could be read from nothere.yaml"),
            (["diffconfig.yaml", "-i", "a.bin", "nothere.bin"], "cannot read nothere.bin"),
            (["zero.yaml", "-i", "a.bin", "b.bin"], "flash_buf:0 KB is out of range"),
            (["big.yaml", "-i", "a.bin", "b.bin"], "must be longer than flash_buf (4194304 bytes)"),
            (["nosector.yaml", "-i", "a.bin", "b.bin"], "flash_sector (0 bytes), flash_buf (4096 bytes) and "
                                                        "ram_buf (51200 bytes) must not be zero"),
            (["nosector.yaml", "-a", "a.bin", "b.bin"], "flash_sector:0 is not a sector size"),
            (["diffconfig.yaml", "-i", "small.bin", "small.bin"],
             "the new image of 3000 bytes must be longer than flash_buf (4096 bytes)"),
            (["diffconfig.yaml", "-a", "a.bin", "small.bin"], "not a differential patch"),
            (["diffconfig.yaml", "-t", "a.bin", "b.bin", "small.bin"], "not a differential patch"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.diff(*args)
                self.assertEqual(r.status, 255, r)
                # One plain line says why, also without -d.
                self.assertEqual(len([line for line in r.text.splitlines() if message in line]), 1, r)
                self.assertNotIn("ZVDIFFV2", r.text)
                self.assertFalse(os.path.exists(self.path("delta.patch")))
        # A patch that applies, to a place that cannot take the new file.
        self.assertEqual(self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin").status, 0)
        r = self.diff("diffconfig.yaml", "-a", "a.bin", "delta.patch")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.splitlines()[-1], "cannot write ./new_file: it is a directory")

    def test_the_output_never_replaces_what_the_road_reads(self):
        self.assertEqual(self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin").status, 0)
        patch = self.read("delta.patch")
        os.symlink("b.bin", self.path("link.bin"))
        for args, message in (
                (["diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "a.bin"], "a.bin is an input of this run;"),
                (["diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "link.bin"], "The output link.bin is the input b.bin;"),
                (["diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "diffconfig.yaml"],
                 "diffconfig.yaml is an input of this run; write the output to another file."),
                (["delta.patch", "-i", "a.bin", "b.bin"], "delta.patch is an input of this run;"),
                (["diffconfig.yaml", "-a", "a.bin", "new_file"], "The output ./new_file is the input new_file;"),
                (["new_file", "-a", "a.bin", "delta.patch"], "The output ./new_file is the input new_file;"),
        ):
            with self.subTest(args=args):
                if args[0] == "new_file":
                    self.write("new_file", CONFIG)
                elif "new_file" in args:
                    self.write("new_file", patch)
                before = {name: self.read(name) for name in sorted(os.listdir(self.tmp))}
                r = self.diff(*args)
                self.assertEqual(r.status, 255, r)
                # The road's line, then one plain line that says why.
                self.assertEqual(len(r.text.splitlines()), 2, r)
                self.assertIn(message, r.text.splitlines()[1])
                self.assertEqual({name: self.read(name) for name in sorted(os.listdir(self.tmp))}, before)
        # The patched file takes the old file's place when asked to, as on a device.
        self.write("new_file", self.old)
        r = self.diff("diffconfig.yaml", "-a", "new_file", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("new_file"), self.new)

    def test_bad_patches_fail_cleanly(self):
        self.assertEqual(self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin").status, 0)
        patch = self.read("delta.patch")
        bad = {
            "truncated": patch[:-1],
            "header_only": patch[:38],
            "payload_byte": patch[:-5] + bytes([patch[-5] ^ 0x40]) + patch[-4:],
            "entry_size": patch[:39] + b"\xff\xff\xff\x7f" + patch[43:],
            "piece_offset": patch[:38 + 14 + 6] + b"\x00\x10\x00\x80" + patch[38 + 14 + 10:],
            "empty": b"",
        }
        for name, data in bad.items():
            with self.subTest(patch=name):
                self.write("bad.patch", data)
                r = self.diff("diffconfig.yaml", "-a", "a.bin", "bad.patch")
                self.assertEqual(r.status, 255, r)
                self.assertRegex(r.text, r"\n(the patch is damaged: |not a differential patch|entry \d+ of the patch: )")
                self.assertNotIn("patch file successful", r.text)
                self.assertFalse(os.path.exists(self.path("new_file")))
                r = self.diff("diffconfig.yaml", "-t", "a.bin", "b.bin", "bad.patch")
                self.assertEqual(r.status, 255, r)
        # The wrong old file is refused too.
        self.write("other.bin", program_like(150000, 9))
        r = self.diff("diffconfig.yaml", "-a", "other.bin", "delta.patch")
        self.assertEqual(r.status, 255, r)
        self.assertIn("the old file is not the image the patch was made for", r.text)
        self.assertFalse(os.path.exists(self.path("new_file")))

    def test_applying_to_the_new_image_gives_the_new_image(self):
        self.assertEqual(self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin").status, 0)
        r = self.diff("diffconfig.yaml", "-a", "b.bin", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("new_file"), self.new)

    def test_new_image_larger_than_old_image_and_patch(self):
        self.write("small.bin", self.old[:8000])
        big = self.old[:8000] + bytes(180000)
        self.write("big.bin", big)
        self.write("dc.yaml", CONFIG.replace("double_control: 0", "double_control: 1"))
        r = self.diff("dc.yaml", "-i", "small.bin", "big.bin")
        self.assertEqual(r.status, 0, r)
        self.assertLess(len(self.read("delta.patch")) + 8000, len(big))
        r = self.diff("dc.yaml", "-a", "small.bin", "delta.patch")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.read("new_file"), big)

    def test_debug_shows_the_engine_lines(self):
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin", "-d")
        self.assertEqual(r.status, 0, r)
        self.assertIn("ZVDIFFV2 I **********************diff start**********************", r.text)
        self.assertIn("verify ok!", r.text)
        r = self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin")
        self.assertNotIn("ZVDIFFV2", r.text)

    def test_without_a_configuration_source_nothing_runs(self):
        for road in (["-i", "a.bin", "b.bin"], ["-a", "a.bin", "p"], ["-t", "a.bin", "b.bin", "p"]):
            with self.subTest(road=road):
                r = self.diff(*road)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.text.splitlines()[:2],
                                 ["diff: missing (<diffconfig.yaml> | <image.zip>)", "SYNOPSIS"])
                self.assertFalse(os.path.exists(self.path("delta.patch")))
                self.assertFalse(os.path.exists(self.path("new_file")))

    def test_parse_errors_end_with_255_before_the_work(self):
        self.assertEqual(self.diff("diffconfig.yaml", "-i", "a.bin", "b.bin").status, 0)
        cases = [(["diffconfig.yaml", "-i", "a.bin", "b.bin", "-o", "p.bin", "extra"], "p.bin",
                  'diff: unexpected argument "extra"'),
                 (["diffconfig.yaml", "-a", "a.bin", "delta.patch", "-p", "-p"], "new_file",
                  "diff: -p given more than once")]
        for args, made, why in cases:
            with self.subTest(args=args):
                r = self.diff(*args)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.text.splitlines()[:2], [why, "SYNOPSIS"], r)
                self.assertFalse(os.path.exists(self.path(made)), r)

    def test_options_may_come_before_the_configuration_source(self):
        r = self.diff("-i", "a.bin", "b.bin", "-o", "p.bin", "diffconfig.yaml")
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.text.startswith("diffconfig.yaml|a.bin|b.bin|p.bin\n"), r)
        self.assertTrue(os.path.exists(self.path("p.bin")))

    def test_the_example_configuration(self):
        # examples/diffconfig.yaml, run as the README walks through it.
        with open(os.path.join(EXAMPLES, "diffconfig.yaml")) as f:
            self.write("example.yaml", f.read())
        r = self.diff("example.yaml", "-i", "a.bin", "b.bin", "-o", "out/prim.patch")
        self.assertEqual(r.status, 0, r)
        self.check_patch(self.read("out/prim.patch"), self.old, self.new)
        r = self.diff("example.yaml", "-t", "a.bin", "b.bin", "out/prim.patch")
        self.assertIn("patch test successful", r.text, r)
        r = self.diff("example.yaml", "-a", "a.bin", "out/prim.patch")
        self.assertIn("patch file successful", r.text, r)
        self.assertEqual(self.read("new_file"), self.new)


if __name__ == "__main__":
    main()
