"""Signing a package's partitions through the image command with every key scheme,
compressed partitions and the signed-header mode; signatures checked with openssl,
compressed streams decoded by liblzo2 itself (through ctypes), and refused runs
leaving the package file as it was."""
import hashlib
import os
import re
import shutil
import struct
import zipfile

from fwtest import EXAMPLES, ToolTest, lzo1z_decode, main
from signed_images import der_signature

SIGNED = ("boot.bin", "tee.bin", "prim.bin")
CCM = ("000102030405060708090a0b", "a0a1a2a3", "16")
# scheme: (digest, openssl key generation, signature length, same bytes when signed again)
SCHEMES = {
    "RSA1024": ("SHA1", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"], 128, True),
    "RSA2048": ("SHA256", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], 256, True),
    "ECC160r1": ("SHA256", ["ecparam", "-name", "secp160r1", "-genkey", "-noout"], 40, False),
    "SM2": ("SM3", ["genpkey", "-algorithm", "SM2"], 64, False),
    "AES_128_CCM": ("SHA256", None, 32, True),
}



# The line that refuses a key which is not the pair of the public key the package
# registers for the key name it signs under.
NOT_THE_PAIR = ("%s is not the private key of the public key the package registers for key [%s]: what it signs "
                "under [%s] would not verify; -kn chooses another key name.\n")


def own_key(config):
    """Every signed partition under def_otp with the run's digest; the manifests of
    version 1 are left alone by a signing run."""
    return config.replace(", key: def_otp, digest: SHA1", "").replace("mtb_version: 4", "mtb_version: 1")


def under_root(modulus, scheme, digest):
    """config.yaml registering `modulus` as the public key root of `scheme`, with every
    partition to be signed signed under root."""
    def edit(config):
        config = own_key(config).replace("verify: true,", "verify: true, key: root, digest: %s," % digest)
        config = re.sub(r"(?m)^(    type: )RSA2048$", r"\g<1>" + scheme, config)
        config, count = re.subn(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + modulus, config)
        assert count == 1
        return config
    return edit


class ImageSigning(ToolTest):
    def source(self, edit=lambda config: config):
        """A fresh image.zip of the example sources, config.yaml passed through `edit`."""
        for name in ("src", "image.zip"):
            if os.path.isdir(self.path(name)):
                shutil.rmtree(self.path(name))
            elif os.path.exists(self.path(name)):
                os.remove(self.path(name))
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
        self.write("src/raw.bin", os.urandom(300))
        with open(self.path("src", "config.yaml")) as f:
            config = f.read()
        with open(self.path("src", "config.yaml"), "w") as f:
            f.write(edit(config))
        self.ok("image", "image.zip", "-i", "src")

    def ok(self, *args):
        r = self.fw(*args)
        self.assertEqual(r.status, 0, r)
        return r

    def member(self, name):
        return self.sh("unzip", "-p", "image.zip", name).stdout

    def make_key(self, scheme):
        digest, gen, _, _ = SCHEMES[scheme]
        if gen is None:
            self.write("key.hex", os.urandom(16).hex())
            return "key.hex"
        self.sh("openssl", *gen, "-out", "key.pem")
        self.sh("openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "pub.pem")
        return "key.pem"

    def modulus(self):
        """The RSA modulus of key.pem, as config.yaml writes it."""
        return self.sh("openssl", "rsa", "-in", "key.pem", "-noout", "-modulus").stdout.decode().split("=")[1].strip()

    def built_in_key(self):
        """The built-in key def_otp's private half, as key.pem."""
        settings = os.path.join(os.path.dirname(os.environ["FWTOOL"]), "settings")
        shutil.copy(os.path.join(settings, "def_otp_priv.pem"), self.path("key.pem"))
        self.sh("openssl", "pkey", "-in", "key.pem", "-pubout", "-out", "pub.pem")

    def sign_args(self, scheme, key):
        digest = SCHEMES[scheme][0]
        extra = ["-iv", CCM[0], "-aad", CCM[1], "-tlen", CCM[2]] if scheme == "AES_128_CCM" else []
        return ["image", "image.zip", "-spk", key, "-dt", digest, "-st", scheme] + extra

    def check_signature(self, scheme, region, sig):
        digest = SCHEMES[scheme][0].lower()
        self.write("region.bin", region)
        if scheme == "AES_128_CCM":
            # CCM encrypts the digest in counter mode from counter block 1.
            nonce = bytes.fromhex(CCM[0])
            counter = bytes([15 - len(nonce) - 1]) + nonce + (1).to_bytes(15 - len(nonce), "big")
            self.write("digest.bin", hashlib.new("sha256", region).digest())
            key = self.read("key.hex").decode()
            self.sh("openssl", "enc", "-aes-128-ctr", "-K", key, "-iv", counter.hex(), "-in", "digest.bin", "-out",
                    "ctr.bin")
            self.assertEqual(sig, self.read("ctr.bin"))
            return
        self.write("sig.bin", sig if scheme.startswith("RSA") else der_signature(sig))
        if scheme == "SM2":
            v = self.sh("openssl", "pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin", "-digest", "sm3",
                        "-pkeyopt", "distid:1234567812345678", "-in", "region.bin", "-sigfile", "sig.bin")
        else:
            v = self.sh("openssl", "dgst", "-" + digest, "-verify", "pub.pem", "-signature", "sig.bin", "region.bin")
        self.assertIn(b"Verified", v.stdout)

    def test_every_scheme(self):
        # The package registers RSA public keys only: a key of another scheme is the pair
        # of none, and what it signed would never verify.
        for scheme, (digest, _, sig_len, same_again) in SCHEMES.items():
            with self.subTest(scheme=scheme):
                key = self.make_key(scheme)
                if not scheme.startswith("RSA"):
                    self.source(own_key)
                    before = self.read("image.zip")
                    r = self.fw(*self.sign_args(scheme, key))
                    self.assertEqual(r.status, 255, r)
                    self.assertIn(NOT_THE_PAIR % (key, "def_otp", "def_otp"), r.text)
                    self.assertEqual(self.read("image.zip"), before)
                    continue
                self.source(under_root(self.modulus(), scheme, digest))
                self.ok(*self.sign_args(scheme, key), "-kn", "root")
                dlen = hashlib.new("sha256" if digest == "SM3" else digest.lower()).digest_size
                for name in SIGNED:
                    image = self.member(name)
                    original = self.read(os.path.join("src", name))
                    signed_len = struct.unpack_from("<I", image, 8)[0]
                    region = image[12:12 + signed_len]
                    self.assertEqual(region, original[12:], name)
                    block = image[12 + signed_len:]
                    self.assertEqual(block[:4], b"XBSR")
                    self.assertEqual(len(block), 8 + dlen + sig_len, name)
                    if digest != "SM3":
                        self.assertEqual(block[8:8 + dlen], hashlib.new(digest.lower(), region).digest(), name)
                    self.check_signature(scheme, region, block[8 + dlen:])
                self.assertIn("%s rsa verify ok....[prim]" % digest.lower(), self.ok("image", "image.zip", "-vf",
                                                                                      "all").text)
                first = {name: self.member(name) for name in SIGNED}
                self.ok(*self.sign_args(scheme, key), "-kn", "root")
                again = {name: self.member(name) for name in SIGNED}
                if same_again:
                    self.assertEqual(again, first)
                else:
                    self.assertEqual({n: len(b) for n, b in again.items()}, {n: len(b) for n, b in first.items()})

    def test_compressed_partition_then_verified_and_tampered(self):
        self.source(lambda c: c.replace("file: prim.bin,", "file: prim.bin, compress: true,"))
        self.built_in_key()
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        prim = self.member("prim.bin")
        self.assertEqual(prim[:4], b"IMCP")
        self.assertEqual(lzo1z_decode(prim), self.read("src/prim.bin"))
        end = 20 + struct.unpack_from("<I", prim, 16)[0]
        self.assertEqual(prim[end:end + 6], b"XBSR\x01\x01")
        self.check_signature("RSA1024", prim[:end], prim[end + 8 + 20:])
        r = self.ok("image", "image.zip", "-vf", "all")
        self.assertIn("sha1 rsa verify ok....[prim]", r.text)
        # One changed byte of the compressed stream fails the check, and the run.
        damaged = bytearray(prim)
        damaged[40] ^= 0x01
        self.write("damaged/prim.bin", bytes(damaged))
        self.ok("image", "image.zip", "-i", "damaged")
        r = self.fw("image", "image.zip", "-vf", "prim")
        self.assertNotEqual(r.status, 0, r)
        self.assertIn("sha1 rsa verify failed....[prim]", r.text)

    def test_head_version_wraps_images(self):
        self.make_key("RSA2048")
        self.source(under_root(self.modulus(), "RSA2048", "SHA256"))
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root", "-hv", "2",
                "-iver", "7")
        for name in SIGNED:
            image = self.member(name)
            self.assertEqual(image[4:8], b"MVRO", name)
            size, head, version = struct.unpack_from("<IHH", image, 8)
            offset, flags = struct.unpack_from("<H", image, 28)[0], struct.unpack_from("<I", image, 32)[0]
            self.assertEqual((head, version, offset, flags), (2, 7, 320, 1), name)
            self.check_signature("RSA2048", image[:64], image[64:320])
            self.check_signature("RSA2048", image[320:320 + size], image[320 + size:])
            original = self.read(os.path.join("src", name))
            self.assertEqual(image[320:320 + len(original)], original, name)

    def test_refused_signing_leaves_the_package(self):
        cases = [
            ("no image header", lambda c: c + "  - { name: raw, address: 0x10800000, size: 0x1000, file: raw.bin, "
                                              "verify: true }\n", "Can't sign [raw]"),
            ("no room for the block", lambda c: c.replace("size: 0x1F000, file: boot.bin", "size: 0x1800, file: boot.bin"),
             "boot partition overflow!!!"),
        ]
        for what, edit, message in cases:
            with self.subTest(what):
                self.source(edit)
                before = self.read("image.zip")
                self.built_in_key()
                r = self.fw("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
                self.assertNotEqual(r.status, 0, r)
                self.assertIn(message, r.text)
                self.assertEqual(self.read("image.zip"), before)


    def test_signatures_are_checked_against_the_registered_key(self):
        # A package verifies what is signed under a key name with the public key it
        # registers for the name: the built-in key's for def_otp, config.yaml's for root.
        # Any other key is refused before anything is signed, the package left as it was.
        to_root = lambda c: c.replace("key: def_otp, digest: SHA1", "key: root, digest: SHA256")
        cases = [
            ("RSA2048", "SHA256", [], "def_otp"),  # a key of one's own and no -kn
            ("RSA1024", "SHA1", [], "def_otp"),  # the built-in key's scheme, another key
            ("RSA1024", "SHA1", ["-hv", "1"], "def_otp"),
            ("RSA2048", "SHA256", ["-kn", "root"], "root"),  # config.yaml registers another root
            ("RSA2048", "SHA256", ["-kn", "root", "-hv", "1"], "root"),
        ]
        for scheme, digest, extra, name in cases:
            with self.subTest(scheme=scheme, extra=extra):
                self.source(to_root)
                self.make_key(scheme)
                before = self.read("image.zip")
                r = self.fw("image", "image.zip", "-spk", "key.pem", "-dt", digest, "-st", scheme, *extra)
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.text.endswith(NOT_THE_PAIR % ("key.pem", name, name) +
                                                "Generate private key failed,please check the input arguments!\n"),
                                r)
                self.assertNotIn("Sign [", r.text)
                self.assertEqual(self.read("image.zip"), before)
        # Registered as root, the same key signs, and a later run verifies what it signed.
        self.source(lambda c: re.sub(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + self.modulus(), to_root(c)))
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root")
        r = self.ok("image", "image.zip", "-vf", "all")
        self.assertIn("sha256 rsa verify ok....[prim]", r.text)
        self.assertIn("sha1 rsa verify ok....[boot]", r.text)
        # Without -kn the key stands for def_otp, whose public key the package has built in.
        before = self.read("image.zip")
        r = self.fw("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA2048")
        self.assertEqual(r.status, 255, r)
        self.assertIn(NOT_THE_PAIR % ("key.pem", "def_otp", "def_otp"), r.text)
        self.assertEqual(self.read("image.zip"), before)

    def test_a_digest_config_yaml_overrides_is_told(self):
        self.source(lambda c: c.replace("key: def_otp, digest: SHA1", "key: def_otp, digest: SHA256"))
        self.built_in_key()
        r = self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        for name in SIGNED:
            line = "[%s] is hashed with SHA256, the digest config.yaml gives for key [def_otp]; SHA1 is not used." % (
                name.split(".")[0])
            self.assertIn("\033[40;33m" + line, r.out)
            self.assertEqual(r.text.count(line), 1)
            image = self.member(name)
            block = image[12 + struct.unpack_from("<I", image, 8)[0]:]
            self.assertEqual(block[4], 4, name)  # SHA256
        r = self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA1024")
        self.assertNotIn("is not used", r.text)

    def test_signing_and_manifests_are_saved_together_or_not_at_all(self):
        # A manifest that does not fit after the images were signed: none of it is saved.
        self.source(lambda c: c.replace("name: imtb, address: 0x10020000, size: 0x2000",
                                        "name: imtb, address: 0x10020000, size: 0x200"))
        self.built_in_key()
        before = self.read("image.zip")
        r = self.fw("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Sign ok this time.", r.text)
        self.assertIn("imtb partition overflow\nGenerated MTB Common failed\n", r.text)
        self.assertEqual(self.read("image.zip"), before)


    def test_a_partition_without_its_file_is_named(self):
        # Imported: a missing image of a partition to be signed refuses the import (no
        # package is written); one of a partition that is not signed is a warning.
        cases = [
            (lambda c: c.replace("file: boot.bin", "file: bot.bin"), 255,
             "Partition [boot] is to be signed but has no image: the package holds no file [bot.bin].\n"
             "config.yaml error!\n"),
            (lambda c: c.replace("name: lfs,", "name: lfs, file: lfs.img,"), 0,
             "Partition [lfs] has no image: the package holds no file [lfs.img].\n"),
            # One whose image a later step makes (kv with -k) imports without a word.
            (lambda c: c.replace("name: kv,", "name: kv, verify: true,"), 0, ""),
        ]
        for edit, status, lines in cases:
            with self.subTest(lines=lines):
                shutil.rmtree(self.path("src"), True)
                shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
                with open(self.path("src", "config.yaml")) as f:
                    config = edit(f.read())
                self.write("src/config.yaml", config)
                r = self.fw("image", "new.zip", "-i", "src")
                self.assertEqual(r.status, status, r)
                self.assertTrue(r.text.endswith(lines) if lines else "has no image" not in r.text, r)
                self.assertEqual(os.path.exists(self.path("new.zip")), status == 0)
        # A package made elsewhere that lacks such an image is neither signed nor verified.
        self.source()
        with zipfile.ZipFile(self.path("image.zip")) as z:
            members = {name: z.read(name) for name in z.namelist()}
        members["config.yaml"] = members["config.yaml"].replace(b"file: tee.bin", b"file: te.bin")
        with zipfile.ZipFile(self.path("image.zip"), "w") as z:
            for name, data in members.items():
                z.writestr(name, data)
        before = self.read("image.zip")
        self.built_in_key()
        missing = "Partition [tee] is to be signed but has no image: the package holds no file [te.bin].\n"
        for args, last in [(["-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024"], "Sign failed.\n"),
                           (["-l"], "Generated MTB local signature failed...\n"),
                           (["-vf", "all"], "ImgRSAVerify failed\n"),
                           (["-vf", "tee"], "ImgRSAVerify failed\n")]:
            with self.subTest(args=args):
                r = self.fw("image", "image.zip", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(missing, r.text)
                self.assertTrue(r.text.endswith(last), r)
                self.assertEqual(self.read("image.zip"), before)


if __name__ == "__main__":
    main()
