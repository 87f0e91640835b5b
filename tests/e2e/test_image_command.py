"""The image command on the example package: import with HEX and whole-flash members,
key-value defaults, signing, verification, the pkey and otp partitions, the summary,
exports, and a second package. Every output is checked by a peer: zipinfo and unzip
for the package, objcopy and srec_cat for Intel HEX, openssl for signatures and the
OTP cipher, and a key-value record decoder written here."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile

from fwtest import EXAMPLES, FWTOOL, ToolTest, main

SETTINGS = os.path.join(os.path.dirname(FWTOOL), "settings")
FLASH_BASE = 0x10000000
BLOCK_SIZE = 4096  # the example flash's sector
# Partitions of the example package with a source file, by address.
SOURCES = {"boot": (0x10001000, "boot.bin"), "tee": (0x10022000, "tee.bin"), "prim": (0x10040000, "prim.bin")}
# Every partition of the example that gets an image: (address, member).
IMAGES = {"bmtb": (0x10000000, "bmtb"), "boot": (0x10001000, "boot.bin"), "imtb": (0x10020000, "imtb"),
          "tee": (0x10022000, "tee.bin"), "prim": (0x10040000, "prim.bin"), "otp": (0x104FC000, "otp"),
          "pkey": (0x104FE000, "pkey"), "kv": (0x10500000, "kv")}
KV_DEFAULTS = [(b"model", b"ZX7200-EVB"), (b"hw_version", struct.pack("<i", 2)), (b"wifi_country", b"CN"),
               (b"log_level", struct.pack("<i", 3))]


def decode_kv(image, block_size):
    """Every record of a kv2x image as (block, key, value, version, live); checks framing."""
    records = []
    for block in range(len(image) // block_size):
        data = image[block * block_size:(block + 1) * block_size]
        pos = 0
        while pos < block_size - 4 and data[pos] != 0xFF:
            klen = data.index(0, pos) - pos
            vlen = data[pos + klen + 1] | (data[pos + klen + 2] & 3) << 8
            assert data[pos + klen + 2] >> 2 == klen
            assert data[pos + klen + 4] == ord("=")
            assert data[pos + klen + 5 + vlen] == data[pos + klen + 2]
            size = (klen + vlen + 6 + 3) // 4 * 4
            assert data[pos + klen + 6 + vlen:pos + size] == bytes(size - klen - 6 - vlen)
            erase = struct.unpack_from("<I", data, pos + size)[0]
            records.append((block, data[pos:pos + klen], data[pos + klen + 5:pos + klen + 5 + vlen],
                            data[pos + klen + 3], erase == 0xFFFFFFFF))
            pos += size + 4
        assert all(b == 0xFF for b in data[pos:]), "block %d holds bytes after its last record" % block
    return records


def ihex_lines(text):
    """(count, address, type) of each record; every record's bytes sum to 0 modulo 256."""
    out = []
    for line in text.decode().splitlines():
        raw = bytes.fromhex(line[1:])
        assert line[0] == ":" and sum(raw) % 256 == 0, line
        out.append((raw[0], raw[1] << 8 | raw[2], raw[3]))
    return out


class ImageCommand(ToolTest):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="fwtool_keys_")
        cls.key = os.path.join(cls.keys, "demo.pem")
        cls.pub = os.path.join(cls.keys, "demo_pub.pem")
        cls.def_pub = os.path.join(cls.keys, "def_otp_pub.pem")
        for cmd in (["openssl", "genrsa", "-out", cls.key, "2048"],
                    ["openssl", "rsa", "-in", cls.key, "-pubout", "-out", cls.pub],
                    ["openssl", "pkey", "-in", os.path.join(SETTINGS, "def_otp_priv.pem"), "-pubout", "-out",
                     cls.def_pub]):
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mod = subprocess.run(["openssl", "rsa", "-in", cls.key, "-noout", "-modulus"], check=True,
                             stdout=subprocess.PIPE).stdout.decode().strip().split("=")[1]
        cls.modulus = bytes.fromhex(mod)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, True)

    # The example sources with the test key as their root key (prim signed with it) and
    # an otp image made by the kp command.
    def make_source(self, name="src"):
        src = self.path(name)
        shutil.copytree(os.path.join(EXAMPLES, "package"), src)
        with open(os.path.join(src, "config.yaml")) as f:
            config = f.read()
        config = config.replace("key: def_otp, digest: SHA1", "key: root, digest: SHA256")
        config, count = re.subn(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + self.modulus.hex().upper(), config)
        self.assertEqual(count, 1)
        with open(os.path.join(src, "config.yaml"), "w") as f:
            f.write(config)
        self.ok("kp", os.path.join(src, "otp"), "-t", "RSA2048", "-k", self.pub)
        return src

    def ok(self, *args):
        r = self.fw(*args)
        self.assertEqual(r.status, 0, r)
        return r

    def imported(self, *extra):
        self.make_source()
        return self.ok("image", "image.zip", "-i", "src", *extra)

    def signed(self):
        self.imported()
        self.ok("image", "image.zip", "-k")
        return self.ok("image", "image.zip", "-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", "root")

    def member(self, name, zip_name="image.zip", password=None):
        cmd = ["unzip", "-p"] + (["-P", password] if password else []) + [zip_name, name]
        return self.sh(*cmd).stdout

    def members(self, zip_name="image.zip"):
        return self.sh("zipinfo", "-1", zip_name).stdout.decode().split()

    def source(self, name):
        with open(self.path("src", name), "rb") as f:
            return f.read()

    def hex_to_bin(self, hex_name, start, end, fill=True):
        """srec_cat's reading of [start, end) of a HEX file, holes 0xFF."""
        rng = ["%#x" % start, "%#x" % end]
        self.sh("srec_cat", hex_name, "-Intel", "-crop", *rng, *(["-fill", "0xFF", *rng] if fill else []),
                "-offset", "-%#x" % start, "-o", "srec.bin", "-Binary")
        return self.read("srec.bin")

    def objcopy(self, hex_name, *options):
        self.sh("objcopy", "-I", "ihex", "-O", "binary", *options, hex_name, "objcopy.bin")
        return self.read("objcopy.bin")

    def test_import_with_hex_and_whole_flash_members(self):
        self.imported("-x", "-tb")
        names = self.members()
        self.assertEqual(sorted(names), sorted(
            ["boot.bin", "config.yaml", "factory.json", "otp", "prim.bin", "tee.bin", "total_image.bin",
             "hex/boot.hex", "hex/otp.hex", "hex/prim.hex", "hex/tee.hex", "hex/total_image.hex"]))
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        for line in self.sh("zipinfo", "image.zip").stdout.decode().splitlines()[2:-1]:
            self.assertIn(" stor ", line)
        self.sh("unzip", "-q", "image.zip", "-d", "out")
        for name in ("boot.bin", "config.yaml", "factory.json", "otp", "prim.bin", "tee.bin"):
            self.assertEqual(self.read("out/" + name), self.source(name), name)
        for part, (address, file) in SOURCES.items():
            self.assertEqual(self.objcopy("out/hex/%s.hex" % part), self.source(file), part)
            data = self.source(file)
            self.assertEqual(self.hex_to_bin("out/hex/%s.hex" % part, address, address + len(data)), data, part)
            for count, offset, rtype in ihex_lines(self.read("out/hex/%s.hex" % part)):
                self.assertLessEqual(offset + count, 0x10000)
        # The whole-flash image: boot, tee and prim at their offsets from boot's, gaps 0xFF.
        total = self.read("out/total_image.bin")
        first = SOURCES["boot"][0]
        expected = bytearray(b"\xff" * (SOURCES["prim"][0] + len(self.source("prim.bin")) - first))
        for address, file in SOURCES.values():
            data = self.source(file)
            expected[address - first:address - first + len(data)] = data
        self.assertEqual(total, bytes(expected))
        # The total HEX holds the same partitions (otp left out).
        self.assertEqual(self.objcopy("out/hex/total_image.hex", "--gap-fill", "0xFF"), total)
        self.assertEqual(self.hex_to_bin("out/hex/total_image.hex", first, first + len(total)), total)

    def check_outputs(self):
        """hex/<partition>.hex, hex/total_image.hex and total_image.bin hold the package's
        images as they are now."""
        names = self.members()
        images = {p: self.member(m) for p, (_, m) in IMAGES.items() if m in names}
        self.assertEqual(sorted(n for n in names if n.startswith("hex/")),
                         sorted(["hex/%s.hex" % p for p in images] + ["hex/total_image.hex"]))
        shutil.rmtree(self.path("now"), True)
        self.sh("unzip", "-q", "image.zip", "hex/*", "total_image.bin", "-d", "now")
        for part, data in images.items():
            self.assertEqual(self.objcopy("now/hex/%s.hex" % part), data, part)
        total = self.read("now/total_image.bin")
        first = min(IMAGES[p][0] for p in images if p != "otp")
        for part, data in images.items():
            if part != "otp":  # left out of the whole-flash image
                at = IMAGES[part][0] - first
                self.assertEqual(total[at:at + len(data)], data, part)
        self.assertEqual(self.hex_to_bin("now/hex/total_image.hex", first, first + len(total)), total)

    def test_outputs_follow_every_step_that_changes_an_image(self):
        self.imported("-x", "-tb")
        self.check_outputs()
        self.make_source("src2")
        self.write("src2/prim.bin", b"\x6f\x00\x00\x08ZEVOZEVO" + bytes(range(256)) * 4)
        self.ok("image", "update.zip", "-i", "src2")
        self.write("src3/tee.bin", self.source("tee.bin") + b"\x5a" * 100)
        stale = "imtb was made before [%s] changed and describes it as it was; signing the package again makes " \
                "the manifests anew.\n"
        steps = [
            (["-k"], None),
            (["-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", "root"], None),
            (["-pk"], stale % "pkey"),
            (["-rop"], stale % "otp"),
            (["-c", "update.zip"], None),
            (["-i", "src3"], None),
        ]
        for args, warning in steps:
            with self.subTest(args=args):
                r = self.ok("image", "image.zip", *args)
                self.check_outputs()
                if warning:
                    self.assertIn(warning, r.text)
                else:
                    self.assertNotIn("imtb was made before", r.text)
        self.assertIn("imtb", self.members())
        # A whole-flash image that can't be made from the images any more is removed.
        with open(self.path("src", "config.yaml")) as f:
            config = f.read().replace("mtb_version: 4", "mtb_version: 1").replace("    size: 0x800000\n", "")
        self.write("nosize/config.yaml", config)
        r = self.ok("image", "image.zip", "-i", "nosize")
        self.assertIn("total_image.bin is removed from the package: it can't be made again from its images.\n",
                      r.text)
        self.assertNotIn("total_image.bin", self.members())
        self.assertIn("hex/total_image.hex", self.members())

    def test_manifests_describe_the_kv_image_made_in_the_same_run(self):
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))  # signed with def_otp alone
        r = self.ok("image", "image.zip", "-i", "src", "-l", "-k")
        self.assertNotIn("imtb was made before", r.text)
        imtb = self.member("imtb")
        # The version-4 image manifest: one 32-byte record per partition from byte 88,
        # its name first and the length of its image at 28.
        records = [imtb[88 + 32 * i:120 + 32 * i] for i in range(struct.unpack_from("<H", imtb, 20)[0])]
        sizes = {r[:8].rstrip(b"\0").decode(): struct.unpack_from("<I", r, 28)[0] for r in records}
        self.assertEqual(sizes["kv"], len(self.member("kv")))
        self.assertEqual(sizes["prim"], len(self.member("prim.bin")))

    def test_password(self):
        self.make_source()
        self.ok("image", "image.zip", "-w", "s3cret", "-i", "src")
        self.assertEqual(self.member("prim.bin", password="s3cret"), self.source("prim.bin"))
        self.assertNotEqual(self.sh("unzip", "-p", "-P", "wrong", "image.zip", "prim.bin", check=False).returncode, 0)
        self.assertIn("prim, 1, 2, 0x10040000", self.ok("image", "image.zip", "-w", "s3cret", "-p").text)
        r = self.fw("image", "image.zip", "-p")
        self.assertEqual(r.status, 254, r)
        self.assertIn("LoadZipFile error!", r.text)

    def test_key_value_partition(self):
        self.imported()
        r = self.ok("image", "image.zip", "-k")
        self.assertIn("Generate kv default value.\nGenerate kv data successd.\n", r.text)
        kv = self.member("kv")
        self.assertEqual(len(kv), 0x4000)
        records = decode_kv(kv, BLOCK_SIZE)
        self.assertEqual(records, [(0, k, v, 1, True) for k, v in KV_DEFAULTS])
        # A key listed twice: the second value is a new version, the first record deleted.
        with open(self.path("src", "config.yaml")) as f:
            config = f.read().replace("  - log_level: 3\n", '  - log_level: 3\n  - model: "ZX7300"\n')
        self.write("update/config.yaml", config)
        self.ok("image", "image.zip", "-i", "update")
        self.ok("image", "image.zip", "-k")
        records = decode_kv(self.member("kv"), BLOCK_SIZE)
        expected = [(0, k, v, 1, k != b"model") for k, v in KV_DEFAULTS] + [(0, b"model", b"ZX7300", 2, True)]
        self.assertEqual(records, expected)

    def test_sign_and_verify(self):
        r = self.signed()
        self.assertIn("Sign [prim] with [root]", r.text)
        self.assertIn("Sign [boot] with [def_otp]", r.text)
        checks = {"prim.bin": ("sha256", 4, 2, 256, self.pub), "boot.bin": ("sha1", 1, 1, 128, self.def_pub),
                  "tee.bin": ("sha1", 1, 1, 128, self.def_pub)}
        for name, (digest, dtype, stype, sig_len, pub) in checks.items():
            image = self.member(name)
            original = self.source(name)
            self.assertEqual(image[4:8], b"ZEVO")
            signed_len = struct.unpack_from("<I", image, 8)[0]
            self.assertEqual(signed_len, len(original) - 12, name)
            region = image[12:12 + signed_len]
            self.assertEqual(region, original[12:], name)
            block = image[12 + signed_len:]
            dlen = hashlib.new(digest).digest_size
            self.assertEqual(block[:8], b"XBSR" + bytes([dtype, stype, 0, 0]), name)
            self.assertEqual(len(block), 8 + dlen + sig_len, name)
            self.assertEqual(block[8:8 + dlen], hashlib.new(digest, region).digest(), name)
            self.write("region.bin", region)
            self.write("sig.bin", block[8 + dlen:])
            v = self.sh("openssl", "dgst", "-" + digest, "-verify", pub, "-signature", "sig.bin", "region.bin")
            self.assertIn(b"Verified OK", v.stdout)
        # The manifests were rebuilt after signing.
        self.assertIn("imtb", self.members())
        r = self.ok("image", "image.zip", "-vf", "all")
        for line in ("sha1 rsa verify ok....[boot]", "sha1 rsa verify ok....[tee]", "sha256 rsa verify ok....[prim]"):
            self.assertIn(line, r.text)
        r = self.ok("image", "image.zip", "-vf", "prim")
        self.assertNotIn("[boot]", r.text)
        # A damaged signature fails the verification, and the run.
        image = bytearray(self.member("prim.bin"))
        image[-1] ^= 0x01
        self.write("damaged/prim.bin", bytes(image))
        self.ok("image", "image.zip", "-i", "damaged")
        r = self.fw("image", "image.zip", "-vf", "all")
        self.assertEqual(r.status, 255, r)
        self.assertIn("sha256 rsa verify failed....[prim]", r.text)
        self.assertIn("ImgRSAVerify failed", r.text)

    def test_pkey_and_otp_partitions(self):
        self.imported()
        self.ok("image", "image.zip", "-pk")
        pkey = self.member("pkey")
        self.assertEqual(struct.unpack_from("<II", pkey), (0xECE2C04F, 8 + 12 + 256))
        self.assertEqual(pkey[8:16], b"root\0\0\0\0")
        self.assertEqual(struct.unpack_from("<HH", pkey, 16), (2, 0))
        self.assertEqual(pkey[20:], self.modulus)

        self.ok("image", "image.zip", "-rop")
        with open(os.path.join(SETTINGS, "kp-file.key")) as f:
            key = f.read().strip()
        self.write("otp.enc", self.member("otp"))
        plain, made = (self.sh("openssl", "enc", "-d", "-aes-256-ecb", "-K", key, "-nopad", "-in", path).stdout
                       for path in ("otp.enc", self.path("src", "otp")))
        self.assertEqual(plain[:4], b"InDx")
        kp_size = struct.unpack_from("<I", plain, 12)[0]
        self.assertEqual(plain[:kp_size], made[:kp_size], "the key package stays as the kp command made it")
        magic, list_size = struct.unpack_from("<II", plain, kp_size)
        self.assertEqual(magic, 0xFDE2C04F)
        # The image's own pointer to its RSA key, then config.yaml's hash of the root key.
        self.assertEqual(list_size, 8 + (12 + 4) + (12 + 32))
        at = kp_size + 8
        self.assertEqual(plain[at:at + 8], b"def_otp\0")
        rsa_at = struct.unpack_from("<II", plain, at + 8)
        self.assertEqual(rsa_at[0], 20)  # POINT
        self.assertEqual(plain[rsa_at[1]:rsa_at[1] + 256], self.modulus)
        at += 16
        self.assertEqual(plain[at:at + 8], b"root\0\0\0\0")
        self.assertEqual(struct.unpack_from("<I", plain, at + 8)[0], 4)  # SHA256
        self.assertEqual(plain[at + 12:at + 44], hashlib.sha256(self.modulus).digest())

    def test_print_info(self):
        self.imported()
        r = self.ok("image", "image.zip", "-p")
        lines = r.text.splitlines()
        self.assertEqual(lines[0], "-" * 64)
        self.assertIn("                prim, 1, 2, 0x10040000, 0x002c0000, 0x10300000, prim", lines)
        self.assertIn("                 lfs, 0, 1, 0x10504000, 0x002fc000, 0x10800000", lines)
        self.assertIn("    prim,    40960 bytes", lines)
        self.assertEqual(lines[-1], "-" * 64)

    def test_exports(self):
        self.signed()
        before = self.read("image.zip")
        self.ok("image", "image.zip", "-e", "out/all", "-x", "-tb", "-kp")
        self.assertEqual(self.read("image.zip"), before, "an export saves nothing")
        parts = {"bmtb": "bmtb", "boot": "boot.bin", "imtb": "imtb", "tee": "tee.bin", "prim": "prim.bin",
                 "otp": "otp", "kv": "kv"}
        self.assertEqual(sorted(os.listdir(self.path("out/all"))),
                         sorted(["%s.hex" % p for p in parts] + ["total_image.hex", "total_image.bin"]))
        for part, file in parts.items():
            self.assertEqual(self.objcopy("out/all/%s.hex" % part), self.member(file), part)
        total = self.read("out/all/total_image.bin")
        self.assertEqual(self.hex_to_bin("out/all/total_image.hex", FLASH_BASE, FLASH_BASE + len(total)), total)
        self.assertEqual(total[0x104FC000 - FLASH_BASE:][:len(self.member("otp"))], self.member("otp"))

        self.ok("image", "image.zip", "-e", "out/raw")
        for part, file in parts.items():
            self.assertEqual(self.read("out/raw/" + part), self.member(file), part)
        self.assertFalse(os.path.exists(self.path("out/raw/total_image.bin")))

        self.ok("image", "image.zip", "-o", "prim", "out/one/prim.img")
        self.assertEqual(self.read("out/one/prim.img"), self.member("prim.bin"))
        self.ok("image", "image.zip", "-o", "prim", "out/one/prim", "-x")
        hex_text = self.read("out/one/prim.hex")
        self.assertTrue(hex_text.startswith(b":020000041004E6\n"))
        prim = self.member("prim.bin")
        self.assertEqual(self.hex_to_bin("out/one/prim.hex", 0x10040000, 0x10040000 + len(prim)), prim)
        r = self.fw("image", "image.zip", "-o", "nothing", "out/one/x")
        self.assertEqual(r.status, 255, r)

    def test_exports_never_take_the_package_s_place(self):
        self.imported()
        before = self.read("image.zip")
        os.symlink("image.zip", self.path("prim.hex"))
        os.makedirs(self.path("out"))
        self.write("out/prim", before)
        for args, message in (
                (["image.zip", "-o", "prim", "image.zip"], "image.zip is an input of this run; write the output to"),
                (["image.zip", "-o", "prim", "./image.zip"], "The output ./image.zip is the input image.zip;"),
                (["image.zip", "-o", "prim", "prim", "-x"], "The output prim.hex is the input image.zip;"),
                (["out/prim", "-e", "out"], "out/prim is an input of this run;"),
        ):
            with self.subTest(args=args):
                r = self.fw("image", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual((self.read("image.zip"), self.read("out/prim")), (before, before))
        self.assertEqual(os.listdir(self.path("out")), ["prim"])

    def test_second_package(self):
        self.imported()
        # The same layout with a new prim image.
        self.make_source("src2")
        self.write("src2/prim.bin", b"\x6f\x00\x00\x08ZEVOZEVO" + bytes(range(256)) * 4)
        self.ok("image", "update.zip", "-i", "src2")
        r = self.ok("image", "image.zip", "-m", "update.zip")
        self.assertEqual(r.text.strip(), "")
        # A load address that differs.
        self.make_source("src3")
        with open(self.path("src3", "config.yaml")) as f:
            config = f.read().replace("load_addr: 0x20000000", "load_addr: 0x20001000")
        self.write("src3/config.yaml", config)
        self.ok("image", "moved.zip", "-i", "src3")
        # A refusal says why, once.
        for other, status, message in (
                ("moved.zip", 250, "Partition [boot] differs in load_addr: 0x20000000 here, 0x20001000 in moved.zip."),
                ("missing.zip", 254, "Can't load missing.zip: No such file")):
            r = self.fw("image", "image.zip", "-m", other)
            self.assertEqual(r.status, status, r)
            self.assertEqual(r.text, message + "\n")

        self.ok("image", "image.zip", "-c", "update.zip")
        self.assertEqual(self.member("prim.bin"), self.read("src2/prim.bin"))
        self.write("lonely/readme.txt", "nothing shared\n")
        self.sh("zip", "-q", "-j", "lonely.zip", "lonely/readme.txt")
        for other, status, why in (("lonely.zip", 249, "lonely.zip has no member that image.zip has."),
                                   ("missing.zip", 254, "Can't load missing.zip: No such file")):
            r = self.fw("image", "image.zip", "-c", other)
            self.assertEqual(r.status, status, r)
            self.assertEqual(r.text, why + "\ncombine zip error!\n")
        self.assertNotIn("readme.txt", self.members())

    def test_failures(self):
        self.make_source()
        self.write("plain.txt", "not a directory\n")
        self.write("corrupt.zip", b"PK\x03\x04 this is no zip")
        self.ok("image", "image.zip", "-i", "src")
        cases = [
            (["image"], 255, ["image: missing <image zip file>\nSYNOPSIS\n"]),
            (["image", "corrupt.zip", "-p"], 254, ["LoadZipFile error!"]),
            (["image", "missing.zip", "-p"], 254, ["There is no missing.zip.", "LoadZipFile error!"]),
            (["image", "new.zip", "-i", "plain.txt"], 255, ["plain.txt is not a directory.", "config.yaml error!"]),
            (["image", "corrupt.zip", "-i", "src"], 254, ["LoadZipFile error!"]),
            (["image", "image.zip", "-spk", self.key], 255,
             ["image: missing -dt <digest_scheme>; missing -st <signature_scheme>\nSYNOPSIS\n"]),
            (["image", "image.zip", "-spk", "nokey.pem", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root"], 255,
             ["File:nokey.pem is not existed.", "Generate private key failed,please check the input arguments!"]),
            (["image", "image.zip", "-spk", "plain.txt", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root"], 255,
             ["Generate private key failed,please check the input arguments!"]),
            (["image", "image.zip", "-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", "other"], 255,
             ["Generate private key failed,please check the input arguments!"]),
            (["image", "image.zip", "-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", "root", "-pn", "boot"],
             255, ["keyName[root, def_otp] is not match!!", "Sign failed."]),
            (["image", "image.zip", "-o", "prim"], 255, ["image: missing <filename> after -o\nSYNOPSIS\n"]),
            (["image", "image.zip", "-e"], 255, ["image: missing <directory> after -e\nSYNOPSIS\n"]),
            (["image", "image.zip", "-vf", "all", "-mt"], 255,
             ["image: -vf and -mt can't be given together\nSYNOPSIS\n"]),
        ]
        before = self.read("image.zip")
        for args, status, messages in cases:
            r = self.fw(*args)
            self.assertEqual(r.status, status, "%s\n%r" % (args, r))
            for message in messages:
                self.assertIn(message, r.text, args)
            self.assertEqual(self.read("image.zip"), before, args)
        self.assertFalse(os.path.exists(self.path("new.zip")))

    def test_steps_that_fail_end_non_zero(self):
        src = self.make_source()
        os.remove(os.path.join(src, "otp"))
        with open(os.path.join(src, "config.yaml")) as f:
            config = f.read()
        self.write("src/config.yaml", config.split("\nkv:")[0] + "\npartitions:" + config.split("\npartitions:")[1])
        self.ok("image", "image.zip", "-i", "src")
        for args, messages in ((["-k"], ["There is no kv default value to generate.", "Generate KV File failed..."]),
                               (["-rop"], ["RebuildOTPFile failed"])):
            r = self.fw("image", "image.zip", *args)
            self.assertEqual(r.status, 255, r)
            for message in messages:
                self.assertIn(message, r.text)

    def test_conflicts_and_no_ops(self):
        # Conflicting options do nothing, and the parse error ends the run with 255.
        self.imported()
        before = self.read("image.zip")
        for args, status in ((["-i", "src", "-e", "out"], 255), (["-op"], 0), (["-x", "-tb"], 0),
                             (["-mt", "-kn", "root"], 255)):
            r = self.fw("image", "image.zip", *args)
            self.assertEqual(r.status, status, "%s %r" % (args, r))
            self.assertEqual("SYNOPSIS" in r.text, status != 0, args)
            self.assertEqual(self.read("image.zip"), before, args)
            self.assertFalse(os.path.exists(self.path("out")), args)

    def test_parse_errors_end_with_255_before_the_work(self):
        self.imported()
        cases = [
            (["-e", "out", "extra"], "out/prim", 'unexpected argument "extra"'),
            (["-e", "out", "-p", "-p"], "out/prim", "-p given more than once"),
            (["-o", "prim", "one.bin", "-w"], "one.bin", "missing <password> after -w"),
        ]
        for args, made, why in cases:
            with self.subTest(args=args):
                r = self.fw("image", "image.zip", *args)
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.text.startswith("image: %s\nSYNOPSIS\n" % why), r)
                self.assertFalse(os.path.exists(self.path(made)), r)
        # Options in any order, the package path last.
        self.ok("image", "-x", "-i", "src", "image.zip")
        self.assertIn("hex/prim.hex", self.members())


if __name__ == "__main__":
    main()
