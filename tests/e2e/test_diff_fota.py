"""The diff command's -f road: OTA update files from two image packages. A FOTA package
is read by an independent checker (fota_check.py), its signatures judged by openssl
dgst -verify, its digest by sha256sum, its .xz payloads by xz -dc and xz -lvv, and each
patch applied by `fwtool diff -a` and compared with cmp. A/B updates are PACK files read
here. Network signing goes to the test signing service on 127.0.0.1."""
import os
import random
import struct
import subprocess
import sys
import zipfile

import fota_check
from fwtest import SOURCE_DIR, ToolTest, damage_member, main

E2E = os.path.dirname(os.path.abspath(__file__))
DEF_OTP_KEY = os.path.abspath(os.path.join(SOURCE_DIR, "settings", "def_otp_priv.pem"))

# name: (address, size, extra fields); misc's size is set per test.
LAYOUT = [
    ("bmtb", 0x10000000, 0x1000, ""),
    ("boot", 0x10001000, 0x1F000, ", file: boot.bin, load_addr: 0x20000000, verify: true, update: NONE"),
    ("imtb", 0x10020000, 0x2000, ""),
    ("app", 0x10022000, 0x100000, ", file: app.bin, load_addr: 0x20100000, verify: true, update: DIFF"),
    ("res", 0x10122000, 0x80000, ", file: res.bin, update: FULL, car: XZ"),
    ("cfg", 0x101A2000, 0x10000, ", file: cfg.bin, load_addr: 0x101A2000, update: FULL"),
    ("data", 0x101B2000, 0x10000, ", file: data.bin, update: NONE"),
    ("misc", 0x101C2000, None, ""),
]
BIG_MISC = 0x200000


def config(misc_size=BIG_MISC, chip="zx7200", layout=LAYOUT):
    lines = ["chip: %s" % chip, "mtb_version: 4",
             'diff: { ram_buf: 50, flash_buf: 4, flash_sector: 4096, diff_mode: "010", double_control: 0 }',
             "storages:", "  - { name: spinor, sector: 4096, size: 0x800000, base_address: 0x10000000 }",
             "partitions:"]
    for name, address, size, extra in layout:
        lines.append("  - { name: %s, address: 0x%X, size: 0x%X%s }" % (name, address, size or misc_size, extra))
    return "\n".join(lines) + "\n"


def code_like(size, seed):
    rnd = random.Random(seed)
    words = [rnd.randbytes(4) for _ in range(48)]
    out = bytearray(struct.pack("<I", 0x0800006F) + b"ZEVOZEVO")
    while len(out) < size:
        out += rnd.choice(words) if rnd.random() < 0.85 else bytes(rnd.randrange(64))
    return bytes(out[:size])


def old_images():
    return {"boot.bin": code_like(5000, 1), "app.bin": code_like(60000, 2), "res.bin": b"resource " * 4000,
            "cfg.bin": random.Random(3).randbytes(3000), "data.bin": random.Random(4).randbytes(2000)}


def new_images():
    images = old_images()
    app = bytearray(images["app.bin"])
    app[30000:30000] = b"version 2 of the application"
    for i in range(40000, len(app), 9001):
        app[i] ^= 0x5A
    images["app.bin"] = bytes(app)
    images["res.bin"] = b"resource2 " * 4000
    cfg = bytearray(images["cfg.bin"])
    cfg[5] ^= 1
    images["cfg.bin"] = bytes(cfg)
    images["data.bin"] = random.Random(5).randbytes(2000)  # NONE: not carried
    return images


def member(path, name):
    with zipfile.ZipFile(path) as z:
        return z.read(name)


class FotaCase(ToolTest):
    """Packages made by the tool, a signing key, and the runs and checks the tests share."""

    def setUp(self):
        super().setUp()
        self.sh("openssl", "genrsa", "-out", "k.pem", "2048")
        self.sh("openssl", "rsa", "-in", "k.pem", "-pubout", "-out", "pub.pem")

    def package(self, name, images, text=None, sign=True):
        """A package imported by the tool (and signed with the built-in key, the one its
        partitions name, which writes its imtb of version 4)."""
        src = self.path(name + ".src")
        os.makedirs(src, exist_ok=True)
        self.write(os.path.join(name + ".src", "config.yaml"), text or config())
        for file, data in images.items():
            self.write(os.path.join(name + ".src", file), data)
        r = self.fw("image", name + ".zip", "-i", src)
        self.assertEqual(r.status, 0, r)
        if sign:
            r = self.fw("image", name + ".zip", "-spk", DEF_OTP_KEY, "-dt", "SHA1", "-st", "RSA1024")
            self.assertEqual(r.status, 0, r)
        return self.path(name + ".zip")

    def packages(self, **kw):
        return self.package("old", old_images(), **kw), self.package("new", new_images(), **kw)

    def fota(self, *extra, status=0, old="old.zip", new="new.zip"):
        r = self.fw("diff", "-f", old, new, "-v", "1.0.1", *extra)
        self.assertEqual(r.status, status, r)
        return r

    def signed_fota(self, *extra, **kw):
        return self.fota("-spk", "k.pem", "-dt", "SHA256", "-st", "RSA2048", *extra, **kw)

    def verify(self, pub, digest, data, field, sig_len=256):
        self.assertEqual(field[sig_len:], bytes(256 - sig_len))
        self.write("signed.bin", data)
        self.write("sig.bin", field[:sig_len])
        self.sh("openssl", "dgst", "-" + digest, "-verify", pub, "-signature", "sig.bin", "signed.bin")

    def check_signatures(self, pkg, data, pub, digest, sig_len=256, new="new.zip"):
        for image in pkg["images"]:
            self.verify(pub, digest, fota_check.head_signed_bytes(pkg, image, member(self.path(new), image.name + ".bin")),
                        image.head[48:], sig_len)
        self.verify(pub, digest, data[:pkg["signed_size"]], pkg["signature"], sig_len)


class DiffFota(FotaCase):
    def test_update_of_patch_xz_and_full_images_checked_by_peers(self):
        self.packages()
        r = self.signed_fota()
        data = self.read("fota.bin")
        new_zip, old_zip = self.path("new.zip"), self.path("old.zip")
        pkg = fota_check.read(data, 4096, member(new_zip, "imtb"))
        self.assertEqual((pkg["version"], pkg["digest_type"], pkg["signature_type"]), ("1.0.1", 4, 2))
        self.assertEqual(len(pkg["tail"]), 4 + 128 + 4)  # the imtb's signature: RSA1024, the built-in key's
        app, res, cfg = pkg["images"]
        self.assertEqual([(i.name, i.kind, i.car) for i in pkg["images"]], [("app", 1, 0), ("res", 0, 1), ("cfg", 0, 0)])
        self.assertEqual((app.static_addr, app.load_addr, app.storage_type), (0x10022000, 0x20100000, 1))
        for image in pkg["images"]:
            self.assertEqual(image.image_size, len(member(new_zip, image.name + ".bin")))
        self.check_signatures(pkg, data, "pub.pem", "sha256")
        digest = self.sh("sh", "-c", "head -c %d fota.bin | sha256sum" % pkg["signed_size"]).stdout.split()[0]
        self.assertEqual(pkg["digest"].hex(), digest.decode())

        self.write("res.xz", res.payload)
        self.assertEqual(self.sh("xz", "-dc", "res.xz").stdout, member(new_zip, "res.bin"))
        listing = self.sh("xz", "-lvv", "res.xz").stdout.decode()
        self.assertRegex(listing, r"Check:\s+CRC32")
        self.assertIn("dict=4KiB", listing)
        self.assertIn("res compress success,size 40000==>%d" % len(res.payload), r.text)
        self.assertEqual(cfg.payload, member(new_zip, "cfg.bin"))

        self.write("old_app.bin", member(old_zip, "app.bin"))
        self.write("new_app.bin", member(new_zip, "app.bin"))
        self.write("app.patch", app.payload)
        r = self.fw("diff", "new.zip", "-a", "old_app.bin", "app.patch")
        self.assertEqual(r.status, 0, r)
        self.sh("cmp", "new_file", "new_app.bin")

    def test_identical_packages_need_force(self):
        self.package("old", old_images())
        r = self.fota(status=251, new="old.zip")
        self.assertIn("All common partition images are the same.You can add -r option", r.text)
        self.assertIn("All the images are same!\nGenerate ota img failed !", r.text)
        self.assertFalse(os.path.exists(self.path("fota.bin")))
        r = self.fota("-r", new="old.zip")
        self.assertIn("But you also want to generate fota image.", r.text)
        pkg = fota_check.read(self.read("fota.bin"), 4096, member(self.path("old.zip"), "imtb"))
        self.assertEqual([i.name for i in pkg["images"]], ["app", "res", "cfg"])

    def test_built_in_key_signs_with_a_warning(self):
        self.packages(sign=False)
        r = self.fota()
        self.assertIn("The update is signed with the built-in development key def_otp", r.text)
        self.assertIn("\x1b[40;33mThe update is signed", r.out)
        data = self.read("fota.bin")
        pkg = fota_check.read(data, 4096)  # no imtb image: no tail
        self.assertEqual((pkg["digest_type"], pkg["signature_type"]), (1, 1))
        self.sh("openssl", "rsa", "-in", DEF_OTP_KEY, "-pubout", "-out", "def_pub.pem")
        self.check_signatures(pkg, data, "def_pub.pem", "sha1", 128)

    def test_misc_must_hold_the_update_and_its_reserve(self):
        self.packages()
        self.signed_fota()
        size = len(self.read("fota.bin"))
        # A patch among the images: flash_buf 4 KiB + 4 sectors of 4096 bytes.
        for misc, chip, status in ((size + 20480, "zx7200", 0), (size + 20479, "zx7200", 252),
                                   (size, "zx6100", 0), (size - 1, "zx6100", 252)):
            with self.subTest(misc=misc, chip=chip):
                os.remove(self.path("fota.bin"))
                self.package("old", old_images(), text=config(misc, chip))
                self.package("new", new_images(), text=config(misc, chip))
                r = self.signed_fota(status=status)
                if status:
                    self.assertIn("Diff package is larger than misc size.[%d,%d]" % (misc + 1, misc), r.text)
                    self.assertIn("Partition misc overflow!", r.text)
                    self.write("fota.bin", b"")  # for the next case to remove
                else:
                    self.assertEqual(len(self.read("fota.bin")), size)

    def test_full_images_only_reserve_two_erase_units(self):
        layout = [p if p[0] != "app" else ("app", p[1], p[2], ", file: app.bin, update: FULL") for p in LAYOUT]
        self.package("old", old_images(), text=config(layout=layout))
        self.package("new", new_images(), text=config(layout=layout))
        self.signed_fota()
        size = len(self.read("fota.bin"))
        for misc, status in ((size + 8192, 0), (size + 8191, 252)):
            self.package("old", old_images(), text=config(misc, layout=layout))
            self.package("new", new_images(), text=config(misc, layout=layout))
            self.signed_fota(status=status)

    def test_ab_pair_is_packed_once_under_its_common_name(self):
        layout = [("bmtb", 0x10000000, 0x1000, ""),
                  ("appa", 0x10001000, 0x20000, ", file: appa.bin, update: AB"),
                  ("appb", 0x10021000, 0x20000, ", file: appb.bin, update: AB"),
                  ("data", 0x10041000, 0x10000, ", file: data.bin, update: NONE")]
        images = {"appa.bin": code_like(7000, 8), "appb.bin": code_like(6000, 9), "data.bin": b"d" * 100}
        self.package("old", images, text=config(layout=layout), sign=False)
        self.package("new", images, text=config(layout=layout), sign=False)
        r = self.signed_fota()
        self.assertIn("Add partition appa to pack fota image.", r.text)
        self.assertIn("Filter appb .", r.text)
        self.assertFalse(os.path.exists(self.path("fota.bin")))
        out = self.read("fota.raw")
        self.assertEqual(out[:4], b"PACK")
        self.assertEqual(struct.unpack_from("<HHI", out, 4)[0:2], (2, 1024))
        self.assertEqual(struct.unpack_from("<I", out, 12)[0], 1)
        name, preload, offset, size = struct.unpack_from("<12sIII", out, 664)
        self.assertEqual((name.rstrip(b"\0"), offset, size), (b"app", 1024, 7040))
        self.assertEqual(out[offset:offset + 7000], images["appa.bin"])
        self.write("zeroed.bin", out[:36] + bytes(628) + out[664:])
        self.write("sig.bin", out[36:36 + 256])
        self.sh("openssl", "dgst", "-sha256", "-verify", "pub.pem", "-signature", "sig.bin", "zeroed.bin")

    def test_ab_pairs_must_keep_names_of_their_own(self):
        def layout(*names):
            return [("bmtb", 0x10000000, 0x1000, "")] + [
                (name, 0x10001000 + 0x20000 * i, 0x20000, ", file: %s.bin, update: AB" % name)
                for i, name in enumerate(names)]

        for names, message in (
                (("a", "longpartnameXa"), "An image without a name can't be packed: the device finds images by name."),
                (("longpartnameXa", "longpartnameYa"),
                 "Images longpartnameX and longpartnameY would both be named longpartnam in the pack"),
        ):
            with self.subTest(names=names):
                images = {name + ".bin": code_like(3000, i) for i, name in enumerate(names)}
                self.package("old", images, text=config(layout=layout(*names)), sign=False)
                self.package("new", images, text=config(layout=layout(*names)), sign=False)
                r = self.signed_fota(status=255)
                self.assertIn(message, r.text)
                self.assertFalse(os.path.exists(self.path("fota.raw")))

    def test_the_update_never_replaces_an_input(self):
        self.packages(sign=False)
        inputs = {name: self.read(name) for name in ("old.zip", "new.zip", "k.pem")}
        os.symlink("old.zip", self.path("link.zip"))
        for args, message in (
                (["-o", "old.zip"], "old.zip is an input of this run; write the output to another file."),
                (["-o", "new.zip"], "new.zip is an input of this run;"),
                (["-o", "link.zip"], "The output link.zip is the input old.zip;"),
                (["-o", self.path("new.zip")], "The output %s is the input new.zip;" % self.path("new.zip")),
                (["-o", "k.pem", "-spk", "k.pem", "-dt", "SHA256", "-st", "RSA2048"], "k.pem is an input of this run;"),
        ):
            with self.subTest(args=args):
                r = self.fota(*args, status=235)
                self.assertIn(message, r.text)
                self.assertIn("Generate ota img failed !", r.text)
                self.assertEqual({name: self.read(name) for name in inputs}, inputs)
        os.rename(self.path("old.zip"), self.path("fota.bin"))
        r = self.fota(status=235, old="fota.bin")
        self.assertIn("fota.bin is an input of this run;", r.text)
        self.assertEqual(self.read("fota.bin"), inputs["old.zip"])

    def test_ab_and_full_partitions_cannot_mix(self):
        layout = LAYOUT + [("appb", 0x103C2000, 0x10000, ", file: appb.bin, update: AB")]
        images = dict(old_images(), **{"appb.bin": b"b" * 100})
        self.package("old", images, text=config(layout=layout), sign=False)
        self.package("new", images, text=config(layout=layout), sign=False)
        r = self.fota(status=255)
        self.assertIn("Update type full/diff and ab can't coexist.", r.text)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["k.pem", "new.src", "new.zip", "old.src", "old.zip", "pub.pem"])

    def test_output_name_makes_its_folders(self):
        self.packages(sign=False)
        self.fota("-o", "out/dir/x.bin")
        fota_check.read(self.read("out/dir/x.bin"), 4096)

    def test_compress_preset_reaches_the_xz_payload(self):
        self.packages(sign=False)
        r = self.fota("-cp", "9")
        self.assertIn("Xz compress preset is 9", r.text)
        res = fota_check.read(self.read("fota.bin"), 4096)["images"][1]
        self.write("res.xz", res.payload)
        self.assertIn("dict=8MiB", self.sh("xz", "-lvv", "res.xz").stdout.decode())

    def test_debug_keeps_the_compression_check_files_in_the_working_directory(self):
        self.packages(sign=False)
        r = self.fota("-d")
        kept = [line for line in r.text.splitlines() if line.startswith("The .xz working files are kept in ")]
        self.assertEqual(len(kept), 1, r.text)
        work = kept[0].split(" kept in ", 1)[1].rstrip(".")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        self.assertEqual(sorted(os.listdir(work)), ["res_0.xz", "res_in_cp.bin", "res_out_cp_0.xz"])
        self.assertEqual(self.read(os.path.join(work, "res_in_cp.bin")), member(self.path("new.zip"), "res.bin"))
        self.assertEqual(oct(os.stat(work).st_mode & 0o777), "0o700")
        self.assertNotIn("res_in_cp.bin", os.listdir(self.tmp))

    def test_exit_statuses(self):
        self.packages(sign=False)
        self.write("junk.zip", b"not a zip")
        cases = [
            (["-f", "missing.zip", "new.zip", "-v", "1"], 254, "LoadZipFile error!"),
            (["-f", "junk.zip", "new.zip", "-v", "1"], 254, "LoadZipFile error!"),
            (["-f", "old.zip", "missing.zip", "-v", "1"], 254, "missing.zip is not existed."),
            # -v is required on this road: the run stops at the parse.
            (["-f", "old.zip", "new.zip"], 255, "diff: missing -v <version>\nSYNOPSIS\n"),
            (["-f", "old.zip", "new.zip", "-v", "1", "-spk", "missing.pem", "-dt", "SHA256", "-st", "RSA2048"], 241,
             "Generate private key failed,please check the input arguments!"),
            (["-f", "old.zip", "new.zip", "-v", "1", "-spk", "k.pem", "-dt", "SHA256", "-st", "RSA1024"], 241,
             "Generate private key failed"),
            (["-f", "old.zip", "new.zip", "-v", "1", "-spk", "k.pem", "-dt", "SHA256", "-st", "AES_128_CCM", "-iv",
              "0011", "-aad", "00", "-tlen", "8"], 241, "AES-CCM takes 7 to 13 bytes of iv"),
            (["-f", "old.zip", "new.zip", "-v", "1", "-cp", "10"], 237, "Comepress preset should set 0 ~ 9!"),
            (["-f", "old.zip", "new.zip", "-v", "1", "-cp", "x"], 237, "Comepress preset should set 0 ~ 9!"),
            (["-f", "old.zip", "new.zip", "-v", "v" * 32], 255,
             "Version:%s is too long!Max size is 32(including the terminating null)" % ("v" * 32)),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = self.fw("diff", *args)
                self.assertEqual(r.status, status, r)
                self.assertIn(message, r.text)
                self.assertFalse(os.path.exists(self.path("fota.bin")))

    def test_package_refusals(self):
        def layout_with(name, extra):
            return [(n, a, s, extra if n == name else e) for n, a, s, e in LAYOUT]

        no_misc = [p for p in LAYOUT if p[0] != "misc"]
        smaller = [(n, a, s // 2 if n == "data" else s, e) for n, a, s, e in LAYOUT]
        cases = [
            ("no misc", no_misc, no_misc, 253, "There is no misc partition found."),
            ("tables differ", LAYOUT, smaller, 246, "The partiton [data]'s start or size is different"),
            ("no update kind", layout_with("app", ", file: app.bin"), layout_with("app", ", file: app.bin"), 245,
             "Image:[app] is different, but you don't set \"update\" field"),
            ("nothing to update", LAYOUT, [(n, a, s, e.replace("DIFF", "NONE").replace("FULL", "NONE"))
                                           for n, a, s, e in LAYOUT], 244,
             "Please set \"update\" field in \"config.yaml\"."),
            ("old image missing", layout_with("app", ""), LAYOUT, 243,
             "There is no image[app] found in old images.zip."),
            ("diff of a compressed image", LAYOUT, layout_with("app", ", file: app.bin, update: DIFF, car: XZ"), 255,
             "Diff image not support compress"),
        ]
        for what, old_layout, new_layout, status, message in cases:
            with self.subTest(what):
                self.package("old", old_images(), text=config(layout=old_layout), sign=False)
                self.package("new", new_images(), text=config(layout=new_layout), sign=False)
                r = self.fota(status=status)
                self.assertIn(message, r.text)
                self.assertFalse(os.path.exists(self.path("fota.bin")))

    def test_a_damaged_image_is_refused(self):
        """Every image the update reads whole is checked against its CRC-32: those it
        carries, patches against, or only compares."""
        damaged = "the package holds bytes that do not match their CRC-32 (it is damaged)"
        for package, partition in (("new", "app"), ("new", "res"), ("new", "cfg"), ("new", "data"), ("old", "app")):
            with self.subTest(package=package, partition=partition):
                for name in ("old.zip", "new.zip"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                self.packages(sign=False)
                damage_member(self.path(package + ".zip"), partition + ".bin", 100)
                r = self.fota(status=255)
                self.assertIn("Can't read the image of [%s]: %s" % (partition, damaged), r.text)
                self.assertIn("Generate ota img failed !", r.text)
                self.assertFalse(os.path.exists(self.path("fota.bin")))

    def test_engine_limits(self):
        limits = [("app", 0x10022000, 0x100000, ", file: app.bin, update: DIFF")]
        few_pieces = 'diff: { ram_buf: 50, flash_buf: 1, flash_sector: 1024, diff_mode: "010", double_control: 0 }'
        for what, diff_line, new_app, status, message in (
                ("too many pieces", few_pieces, code_like(60000, 11), 240, "Diff piece num is overflow!"),
                ("patch larger than its room", None, os.urandom(60000), 239, "Diff ram_buf maybe error!")):
            with self.subTest(what):
                text = config(layout=limits + [("misc", 0x101C2000, None, "")])
                if diff_line:
                    text = "\n".join(diff_line if l.startswith("diff:") else l for l in text.splitlines()) + "\n"
                self.package("old", {"app.bin": code_like(60000, 10)}, text=text, sign=False)
                self.package("new", {"app.bin": new_app}, text=text, sign=False)
                r = self.fota(status=status)
                self.assertIn("[fota.bin:app]diff failed!!", r.text)
                self.assertIn(message, r.text)


class NetworkSignedFota(FotaCase):
    """Signatures made by the test signing service, checked with its key."""

    def setUp(self):
        super().setUp()
        self.sh("openssl", "genrsa", "-out", "service.pem", "2048")
        self.sh("openssl", "rsa", "-in", "service.pem", "-pubout", "-out", "service_pub.pem")
        modulus = self.sh("openssl", "rsa", "-in", "service.pem", "-noout", "-modulus").stdout.decode()
        self.modulus = modulus.strip().split("=", 1)[1]
        self.server = subprocess.Popen([sys.executable, os.path.join(E2E, "sign_server.py"),
                                        "--key", self.path("service.pem"), "--log", self.path("requests.log")],
                                       stdout=subprocess.PIPE)
        self.addCleanup(self.server.stdout.close)
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        ready = self.server.stdout.readline().split()
        self.assertEqual(ready[:1], [b"READY"])
        self.port = int(ready[1])

    def url(self, mode=""):
        return "http://127.0.0.1:%d/api/auth/sign%s" % (self.port, "/" + mode if mode else "")

    def test_service_signs_every_head_and_the_package(self):
        self.packages(sign=False)
        r = self.fota("-s", "SN-42", self.url(), self.modulus)
        self.assertIn("Sign fota image with net.", r.text)
        self.assertNotIn("development key", r.text)
        data = self.read("fota.bin")
        pkg = fota_check.read(data, 4096)
        self.assertEqual((pkg["digest_type"], pkg["signature_type"]), (4, 2))
        self.check_signatures(pkg, data, "service_pub.pem", "sha256")
        with open(self.path("requests.log")) as log:
            self.assertEqual(len(log.readlines()), 4)  # three heads and the package

    def test_wrong_or_unchecked_service_signatures_fail(self):
        self.packages(sign=False)
        for args, message in ((["-s", "SN-42", self.url("badsig"), self.modulus], "sign via net failed!"),
                              (["-s", "SN-42", self.url(), "abcd"], "The public key hex string size must be 256 or 512")):
            with self.subTest(args=args):
                r = self.fota(*args, status=255)
                self.assertIn(message, r.text)
                self.assertIn("Generate ota img failed !", r.text)
                self.assertFalse(os.path.exists(self.path("fota.bin")))


if __name__ == "__main__":
    main()
