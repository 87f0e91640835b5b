"""The pack command: the headerless pack, the small index and the 1024-byte header,
compressed and signed. The header is read here in python, the MD5 taken by md5sum,
signatures checked by openssl dgst -verify and IMCP images decoded by liblzo2; refused
runs end with 255 and leave no file."""
import os
import struct

from fwtest import ToolTest, lzo1z_decode, main


def entries(data):
    """(name, preload size, offset, size) of each entry of a 1024-byte header."""
    count = struct.unpack_from("<I", data, 12)[0]
    out = []
    for i in range(count):
        name, preload, offset, size = struct.unpack_from("<12sIII", data, 664 + 24 * i)
        out.append((name.split(b"\0")[0].decode(), preload, offset, size))
    return out


def small_index(data):
    """(offset, size) of each image of the small index."""
    count = struct.unpack_from("<I", data, 8)[0]
    return [struct.unpack_from("<II", data, 12 + 8 * i) for i in range(count)]


def header_checksum(data):
    """The sum of the header bytes, the checksum field and signature area counted as 0."""
    return (sum(data[0:8]) + sum(data[12:36]) + sum(data[664:1024])) & 0xFFFFFFFF


def compressible(mark, size):
    line = ("ZEVO image %s, repeated line of text\n" % mark).encode()
    return (line * (size // len(line) + 1))[:size]


class PackCommand(ToolTest):
    def images(self, **sizes):
        """Files <name>.bin of random bytes; their contents by name."""
        out = {}
        for name, size in sizes.items():
            out[name] = os.urandom(size)
            self.write(name + ".bin", out[name])
        return out

    def ok(self, *args):
        r = self.fw("pack", *args)
        self.assertEqual(r.status, 0, r)
        self.assertIn("pack success.", r.text)
        return self.read("p.bin")

    def refused(self, args, message):
        r = self.fw("pack", *args)
        self.assertEqual(r.status, 255, r)
        self.assertIn(message, r.text)
        self.assertFalse(os.path.exists(self.path("p.bin")), args)
        return r

    def test_without_head_version_images_are_back_to_back_with_their_padded_size_at_16(self):
        img = self.images(a=1000, b=513)
        out = self.ok("-i", "b.bin", "a.bin", "-o", "p.bin")
        self.assertEqual(len(out), 1024 + 1024)
        for at, data in ((0, img["b"]), (1024, img["a"])):
            self.assertEqual(struct.unpack_from("<I", out, at + 16)[0], 1024)
            self.assertEqual(out[at:at + 16], data[:16])
            self.assertEqual(out[at + 20:at + len(data)], data[20:])
            self.assertEqual(out[at + len(data):at + 1024], b"\xff" * (1024 - len(data)))

    def test_unsigned_packs_read_no_built_in_key(self):
        """Only a signed pack needs the built-in key's settings: with none there, the
        unsigned forms pack without a word about them."""
        os.mkdir(self.path("no_settings"))
        self.images(a=100, b=100)
        for hv in ([], ["-hv", "1"], ["-hv", "2"]):
            with self.subTest(hv=hv):
                r = self.fw("pack", "-i", "a.bin", "b.bin", "-o", "p.bin", *hv,
                            env={"FWTOOL_SETTINGS_DIR": self.path("no_settings")})
                self.assertEqual(r.status, 0, r)
                self.assertNotIn("cannot read setting", r.text)
                os.remove(self.path("p.bin"))

    def test_the_output_is_never_an_input(self):
        img = self.images(a=100, b=100)
        self.sh("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "k.pem")
        key = self.read("k.pem")
        os.symlink("a.bin", self.path("link.bin"))
        for args, message in (
                (["-o", "a.bin"], "a.bin is an input of this run; write the output to another file."),
                (["-o", "link.bin", "-hv", "1"],
                 "The output link.bin is the input a.bin; write the output to another file."),
                (["-o", "k.pem", "-hv", "2", "-spk", "k.pem", "-dt", "SHA1", "-st", "RSA1024"],
                 "k.pem is an input of this run;"),
        ):
            with self.subTest(args=args):
                r = self.fw("pack", "-i", "a.bin", "b.bin", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual([self.read(name) for name in ("a.bin", "b.bin", "k.pem")], [img["a"], img["b"], key])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a.bin", "b.bin", "k.pem", "link.bin"])

    def test_the_largest_alignment_is_16_mib(self):
        img = self.images(one=10)
        out = self.ok("-i", "one.bin", "-o", "p.bin", "-hv", "2", "-n", "0x1000000")
        self.assertEqual(entries(out), [("one", 0, 1024, 0x1000000)])
        self.assertEqual(out[1024:1034], img["one"])
        self.assertEqual(len(out), 1024 + 0x1000000)

    def test_head_version_1_writes_the_small_index_with_aligned_entries(self):
        img = self.images(a=5000, b=4096, c=1)
        out = self.ok("-i", "a.bin", "b.bin", "c.bin", "-o", "p.bin", "-hv", "1", "-n", "0x1000")
        self.assertEqual(out[:4], b"PACK")
        self.assertEqual(struct.unpack_from("<HHI", out, 4), (1, 36, 3))
        self.assertEqual(small_index(out), [(36, 8192), (36 + 8192, 4096), (36 + 12288, 4096)])
        for (offset, size), name in zip(small_index(out), "abc"):
            data = img[name]
            self.assertEqual(out[offset:offset + len(data)], data)
            self.assertEqual(out[offset + len(data):offset + size], b"\xff" * (size - len(data)))
        self.assertEqual(len(out), 36 + 12288 + 4096)

    def test_head_version_2_signed_container_verifies(self):
        for scheme, bits, digest in (("RSA2048", 2048, "SHA256"), ("RSA1024", 1024, "SHA1")):
            with self.subTest(scheme=scheme):
                img = self.images(boot=3000, prim_application=70000)
                self.sh("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits,
                        "-out", "k.pem")
                self.sh("openssl", "pkey", "-in", "k.pem", "-pubout", "-out", "pub.pem")
                out = self.ok("-i", "boot.bin", "prim_application.bin", "-o", "p.bin", "-hv", "2", "-spk", "k.pem",
                              "-dt", digest, "-st", scheme)
                self.assertEqual(struct.unpack_from("<HH", out, 4), (2, 1024))
                self.assertEqual(struct.unpack_from("<I", out, 8)[0], header_checksum(out))
                md5 = self.sh("sh", "-c", "tail -c +1025 p.bin | md5sum").stdout.split()[0].decode()
                self.assertEqual(out[16:32].hex(), md5)
                self.assertEqual(struct.unpack_from("<HH", out, 32), (4 if digest == "SHA256" else 1, 2 if bits == 2048 else 1))
                self.assertEqual(entries(out), [("boot", 0, 1024, 3072), ("prim_applic", 0, 4096, 70144)])
                sig_len = bits // 8
                self.assertEqual(out[36 + sig_len:664], bytes(628 - sig_len))
                self.write("sig.bin", out[36:36 + sig_len])
                self.write("zeroed.bin", out[:36] + bytes(628) + out[664:])
                self.sh("openssl", "dgst", "-" + digest.lower(), "-verify", "pub.pem", "-signature", "sig.bin",
                        "zeroed.bin")
                self.assertEqual(out[4096:4096 + 70000], img["prim_application"])

    def test_unsigned_head_version_2_has_no_types_and_an_empty_signature_area(self):
        self.images(one=10)
        out = self.ok("-i", "one.bin", "-o", "p.bin", "-hv", "2")
        self.assertEqual(out[32:664], bytes(632))
        self.assertEqual(entries(out), [("one", 0, 1024, 512)])
        self.assertEqual(struct.unpack_from("<I", out, 8)[0], header_checksum(out))

    def test_compressed_images_are_imcp_images_liblzo_restores(self):
        images = {"a": compressible("a", 40000), "b": compressible("b", 3000)}
        for name, data in images.items():
            self.write(name + ".bin", data)
        for hv in ("1", "2"):
            with self.subTest(head_version=hv):
                out = self.ok("-c", "-i", "a.bin", "b.bin", "-o", "p.bin", "-hv", hv)
                places = small_index(out) if hv == "1" else [e[2:] for e in entries(out)]
                for (offset, size), name in zip(places, "ab"):
                    imcp = out[offset:offset + size]
                    self.assertEqual(imcp[:4], b"IMCP")
                    self.assertEqual(lzo1z_decode(imcp), images[name])

    def test_fifteen_images_pack_and_sixteen_fail(self):
        names = ["img%02d.bin" % i for i in range(16)]
        for name in names:
            self.write(name, os.urandom(100))
        out = self.ok("-i", *names[:15], "-o", "p.bin", "-hv", "2")
        self.assertEqual(len(entries(out)), 15)
        os.remove(self.path("p.bin"))
        self.refused(["-i", *names, "-o", "p.bin", "-hv", "2"], "Pack files must less than 15")

    def test_refused_runs_write_nothing(self):
        self.images(a=100, short=19, longfilenameA=10, longfilenameB=10)
        self.write(".bin", os.urandom(50))
        self.write("b.bin", compressible("b", 3000))
        self.write("dir/a.img", os.urandom(50))
        self.write("noise.bin", os.urandom(5000))
        self.sh("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "k.pem")
        key = ["-spk", "k.pem", "-dt", "SHA1", "-st", "RSA1024"]
        io = ["-i", "a.bin", "b.bin", "-o", "p.bin"]
        for args, message in (
                (io + ["-n", "0"], "Align size [0] is wrong"),
                (io + ["-n", "x"], "Align size [x] is wrong"),
                (io + ["-n", "0x1000001"], "Align size [0x1000001] is wrong, it must be a number from 1 to 16777216."),
                (io + ["-n", "0x7fffffff", "-hv", "2"], "Align size [0x7fffffff] is wrong"),
                (io + ["-n", "0x7fffffff"], "Align size [0x7fffffff] is wrong"),
                (io + ["-hv", "two"], "Head version [two] is wrong"),
                (io + ["-hv", "0x10000"], "Head version [0x10000] is wrong"),
                (io + ["-hv", "1"] + key, "A PACK header of version 1 has no signature"),
                (io + key, "The pack without a header has no signature"),
                (io + ["-c"], "The pack without a header holds its images as they are; compress with a head version "
                              "(-hv)."),
                (io + ["-hv", "2", "-spk", "k.pem"], "Please input digest_scheme and signature_scheme."),
                (io + ["-hv", "2", "-spk", "k.pem", "-dt", "SHA1", "-st", "AES_128_CCM", "-iv", "00", "-aad", "11",
                       "-tlen", "16"], "AES_128_CCM signs with the -iv, -aad and -tlen values."),
                (io + ["-hv", "2", "-spk", "none.pem", "-dt", "SHA1", "-st", "RSA1024"],
                 "Generate private key failed,please check the input arguments!"),
                (["-i", "a.bin", "-o", "p.bin"], "At least two files to pack."),
                (["-i", "a.bin", "short.bin", "-o", "p.bin"], "short.bin is shorter than 20 bytes"),
                (["-i", "a.bin", "none.bin", "-o", "p.bin", "-hv", "2"], "none.bin is not existed."),
                (["-i", "a.bin", "dir/a.img", "-o", "p.bin", "-hv", "2"], "a.bin and dir/a.img are both named a"),
                (["-i", "noise.bin", "b.bin", "-o", "p.bin", "-hv", "2", "-c"], "Compress noise failed"),
                (["-i", "longfilenameA.bin", "longfilenameB.bin", "-o", "p.bin", "-hv", "2"],
                 "Images longfilenameA and longfilenameB would both be named longfilenam in the pack"),
                (["-i", "a.bin", ".bin", "-o", "p.bin", "-hv", "2"],
                 "An image without a name can't be packed: the device finds images by name."),
        ):
            with self.subTest(args=args):
                self.refused(args, message)
        self.assertEqual(sorted(os.listdir(self.tmp)), [".bin", "a.bin", "b.bin", "dir", "k.pem", "longfilenameA.bin",
                                                        "longfilenameB.bin", "noise.bin", "short.bin"])

    def test_a_parse_error_prints_the_manual_and_stops_with_255(self):
        self.images(a=100, b=100)
        r = self.fw("pack", "-i", "a.bin", "b.bin")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.splitlines()[:2], ["pack: missing -o <output file>", "SYNOPSIS"])
        self.assertNotIn("No output file is named.", r.text)


if __name__ == "__main__":
    main()
