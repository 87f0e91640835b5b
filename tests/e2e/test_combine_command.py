"""The combine command: PKLT records walked by a reader of this test's own, xz payloads
restored by xz -dc and described by xz -lvv, lz4 payloads restored by the lz4 program
(legacy frame); refused entries write nothing and the .xz working files stay out of the
working directory."""
import os
import struct

from fwtest import ToolTest, main

ROUTINES = {0: "none", 1: "xz", 3: "lz4"}


def walk(data):
    """Every record of a combined file: its fields, payload and where it starts."""
    records, at = [], 0
    while True:
        head = data[at:at + 48]
        assert len(head) == 48 and head[16:20] == b"PKLT", at
        routine, one, plain, stored, nxt, high, low = struct.unpack_from("<HHIIIII", head, 20)
        records.append({"at": at, "head": head, "routine": ROUTINES[routine], "one": one, "plain": plain,
                        "stored": stored, "next": nxt, "run": (high << 32) | low,
                        "payload": data[at + 48:at + 48 + stored]})
        if nxt == 0:
            return records
        at += 48 + nxt


def firmware(size, compressible=False):
    """An image with the ZEVO magic at 4 to 7."""
    body = (b"firmware text, said again and again " * (size // 36 + 1))[:size] if compressible else os.urandom(size)
    return body[:4] + b"ZEVO" + body[8:]


class CombineCommand(ToolTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("tmp"))
        self.env = {"TMPDIR": self.path("tmp")}

    def combine(self, *args):
        return self.fw("combine", *args, env=self.env)

    def decode(self, record):
        if record["routine"] == "xz":
            self.write("payload.xz", record["payload"])
            return self.sh("xz", "-dc", "payload.xz").stdout
        frame = struct.pack("<II", 0x184C2102, len(record["payload"])) + record["payload"]
        self.write("payload.lz4", frame)
        return self.sh("lz4", "-dc", "payload.lz4").stdout

    def test_records_restore_their_images_through_the_real_decoders(self):
        images = {"a.bin": firmware(1024), "b.bin": firmware(200000, True), "c.bin": firmware(70000, True)}
        for name, data in images.items():
            self.write(name, data)
        r = self.combine("-i", "a.bin,null,null", "b.bin,0x11223344,xz", "c.bin,0x100,lz4", "-o", "out.bin")
        self.assertEqual(r.status, 0, r)
        self.assertIn("Combine and check success.", r.text)
        out = self.read("out.bin")
        records = walk(out)
        self.assertEqual([x["routine"] for x in records], ["none", "xz", "lz4"])
        self.assertEqual([x["run"] for x in records], [0xFFFFFFFFFFFFFFFF, 0x11223344, 0x100])
        for record, data in zip(records, images.values()):
            self.assertEqual(record["one"], 1)
            self.assertEqual(record["plain"], len(data) - 48)
            self.assertEqual(record["head"][:16] + record["head"][44:], data[:16] + data[44:48])
            payload = record["payload"] if record["routine"] == "none" else self.decode(record)
            self.assertEqual(payload, data[48:])
            end = record["at"] + 48 + record["stored"]
            fill = 64 - (48 + record["stored"]) % 64
            self.assertEqual(out[end:end + fill], b"\xff" * fill)
        self.assertEqual(records[0]["next"], 1040)  # 976 bytes of payload and 64 of fill
        self.assertEqual(len(out), records[2]["at"] + 48 + records[2]["stored"] + 64 - (48 + records[2]["stored"]) % 64)
        self.assertLess(records[1]["stored"], 2000)
        self.write("payload.xz", records[1]["payload"])
        listing = self.sh("xz", "-lvv", "payload.xz").stdout.decode()
        self.assertIn("CRC32", listing)
        self.assertIn("--lzma2=dict=4KiB", listing)
        self.assertEqual(os.listdir(self.path("tmp")), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a.bin", "b.bin", "c.bin", "out.bin", "payload.lz4", "payload.xz", "tmp"])

    def test_incompressible_megabyte_with_xz_and_lz4(self):
        data = firmware(1 << 20)
        self.write("big.bin", data)
        r = self.combine("-i", "big.bin,0x0,xz", "big.bin,0x0,lz4", "-o", "out.bin")
        self.assertEqual(r.status, 0, r)
        for record in walk(self.read("out.bin")):
            self.assertGreater(record["stored"], record["plain"])
            self.assertEqual(self.decode(record), data[48:])

    def test_debug_keeps_the_working_files_in_a_directory_it_names(self):
        self.write("fw.bin", firmware(5000, True))
        r = self.combine("-d", "-i", "fw.bin,null,xz", "-o", "out.bin")
        self.assertEqual(r.status, 0, r)
        (kept,) = os.listdir(self.path("tmp"))
        self.assertIn("The .xz working files are kept in %s." % self.path("tmp", kept), r.text)
        self.assertEqual(sorted(os.listdir(self.path("tmp", kept))), ["check0_0", "fw.bin_0.xz"])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["fw.bin", "out.bin", "tmp"])

    def test_refused_entries_write_nothing(self):
        self.write("fw.bin", firmware(100))
        self.write("plain.bin", os.urandom(100))
        self.write("short.bin", firmware(47))
        os.mkdir(self.path("dir.bin"))
        for entries, message in (
                (["fw.bin,null,Xz"], "Not support Compression Alogrithm Routine: Xz"),
                (["fw.bin,null,null", "plain.bin,null,null"], "plain.bin is not a valid Zorq binary file."),
                (["fw.bin,null"], "Entry [fw.bin,null] is not <file>,<run address or null>,<xz, lz4 or null>."),
                (["short.bin,null,xz"], "short.bin is shorter than the 48 bytes of a record header."),
                (["fw.bin,0x1g,xz"], "Parse fw.bin run address error."),
                (["none.bin,null,null"], "none.bin is not existed."),
                (["dir.bin,null,null"], "dir.bin open failed."),
        ):
            with self.subTest(entries=entries):
                r = self.combine("-i", *entries, "-o", "out.bin")
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertFalse(os.path.exists(self.path("out.bin")))
        self.assertEqual(os.listdir(self.path("tmp")), [])

    def test_an_image_of_its_header_alone(self):
        data = firmware(48)
        self.write("head.bin", data)
        for routine in ("null", "lz4"):
            with self.subTest(routine=routine):
                r = self.combine("-i", "head.bin,0x10,%s" % routine, "head.bin,null,null", "-o", "out.bin")
                self.assertEqual(r.status, 0, r)
                records = walk(self.read("out.bin"))
                self.assertEqual([(x["plain"], x["head"][:16]) for x in records], [(0, data[:16])] * 2)
                self.assertEqual(self.decode(records[0]) if routine == "lz4" else records[0]["payload"], b"")
        os.remove(self.path("out.bin"))
        r = self.combine("-i", "head.bin,0x10,xz", "-o", "out.bin")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Compression [head.bin] faild!", r.text)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["head.bin", "payload.lz4", "tmp"])

    def test_the_output_is_never_one_of_the_images(self):
        data = firmware(1000)
        self.write("fw.bin", data)
        self.write("other.bin", firmware(100))
        os.symlink("fw.bin", self.path("link.bin"))
        os.link(self.path("fw.bin"), self.path("hard.bin"))
        for output, message in (
                ("fw.bin", "fw.bin is an input of this run; write the output to another file."),
                ("link.bin", "The output link.bin is the input fw.bin;"),
                ("hard.bin", "The output hard.bin is the input fw.bin;"),
                ("./fw.bin", "The output ./fw.bin is the input fw.bin;"),
        ):
            with self.subTest(output=output):
                r = self.combine("-i", "other.bin,null,null", "fw.bin,null,lz4", "-o", output)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual(self.read("fw.bin"), data)
                self.assertEqual(os.readlink(self.path("link.bin")), "fw.bin")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["fw.bin", "hard.bin", "link.bin", "other.bin", "tmp"])

    def test_reads_no_built_in_key(self):
        """Combining signs nothing: without the built-in key's settings it says nothing
        about them."""
        os.mkdir(self.path("no_settings"))
        self.write("a.bin", firmware(100))
        r = self.fw("combine", "-i", "a.bin,null,null", "-o", "out.bin",
                    env=dict(self.env, FWTOOL_SETTINGS_DIR=self.path("no_settings")))
        self.assertEqual(r.status, 0, r)
        self.assertNotIn("cannot read setting", r.text)

    def test_a_parse_error_prints_the_manual_and_stops_with_255(self):
        r = self.combine("-o", "out.bin")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.splitlines()[:2], ["combine: missing -i <input file and paramters>...", "SYNOPSIS"])
        self.assertNotIn("At least one file to pack and compress.", r.text)
        self.assertFalse(os.path.exists(self.path("out.bin")))


if __name__ == "__main__":
    main()
