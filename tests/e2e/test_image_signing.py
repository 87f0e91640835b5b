"""Signing a package's partitions through the image command with every key scheme,
compressed partitions and the signed-header mode; signatures checked with openssl,
compressed streams decoded by liblzo2 itself (through ctypes), and refused runs
leaving the package file as it was."""
import hashlib
import itertools
import os
import re
import shutil
import struct
import zipfile

from fwtest import EXAMPLES, ToolTest, lzo1z_decode, main
from signed_images import DIGEST_IDS, SIGNATURE_IDS, der_signature

SIGNED = ("boot.bin", "tee.bin", "prim.bin")
CCM = ("000102030405060708090a0b", "a0a1a2a3", "12")
# scheme: (digest, openssl key generation, signature length, same bytes when signed again)
SCHEMES = {
    "RSA1024": ("SHA1", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"], 128, True),
    "RSA2048": ("SHA256", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], 256, True),
    "ECC160r1": ("SHA256", ["ecparam", "-name", "secp160r1", "-genkey", "-noout"], 40, False),
    "SM2": ("SM3", ["genpkey", "-algorithm", "SM2"], 64, False),
    "AES_128_CCM": ("SHA256", None, 32, True),
    "ECC256": ("SHA256", ["ecparam", "-name", "prime256v1", "-genkey", "-noout"], 64, False),
}
# What each signature form carries: the XBSR block behind the image, or the signed
# image header (-hv).
BLOCK = "the partition signature block (without -hv) carries RSA1024, RSA2048 and AES_128_CCM"
HEADER = "the signed image header (-hv) carries RSA1024, RSA2048, ECC160r1 and SM2"
CARRIED = {False: ("RSA1024", "RSA2048", "AES_128_CCM"), True: ("RSA1024", "RSA2048", "ECC160r1", "SM2")}


def not_carried(scheme, header):
    """The line that refuses a scheme the chosen form does not carry."""
    line = "Can't sign with %s: %s" % (scheme, HEADER if header else BLOCK)
    if scheme in CARRIED[not header]:
        line += "; " + (BLOCK if header else HEADER)
    return line + ".\n"


# The line that refuses a key which is not the pair of the public key config.yaml
# registers for the key name it signs under.
NOT_THE_PAIR = ("%s is not the private key of the public key the package registers for key [%s]: what it signs "
                "under [%s] would not verify; -kn chooses another key name.\n")
# The line of a key of one's own signing under def_otp.
TAKES_PLACE = ("%s takes the place of the built-in development key def_otp for this run; -vf checks def_otp's "
               "partitions against the built-in key.\n")
REFUSED = "Generate private key failed,please check the input arguments!\n"


def built_in_line(names):
    """The line naming the partitions signed with the built-in development key."""
    if len(names) == 1:
        return ("Partition [%s] is signed with the built-in development key def_otp; sign it with your own key "
                "(-spk).\n" % names[0])
    return ("Partitions [%s] are signed with the built-in development key def_otp; sign them with your own key "
            "(-spk).\n" % ", ".join(names))


def own_key(config, version=1):
    """Every signed partition under def_otp with the run's digest; the manifests of
    versions 1 and 2 are left alone by a signing run."""
    return config.replace(", key: def_otp, digest: SHA1", "").replace("mtb_version: 4", "mtb_version: %d" % version)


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

    def make_key(self, scheme, name="key"):
        """A fresh key of `scheme`: `name`.pem with its public half `name`_pub.pem (pub.pem
        for the default name), or for AES_128_CCM `name`.hex, 32 hexadecimal digits."""
        digest, gen, _, _ = SCHEMES[scheme]
        if gen is None:
            self.write(name + ".hex", os.urandom(16).hex())
            return name + ".hex"
        self.sh("openssl", *gen, "-out", name + ".pem")
        pub = "pub.pem" if name == "key" else name + "_pub.pem"
        self.sh("openssl", "pkey", "-in", name + ".pem", "-pubout", "-out", pub)
        return name + ".pem"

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

    def ccm_tag(self, key_hex, digest):
        """The CCM tag of `digest` under the key and CCM's values, zero-filled to the
        digest's length: openssl makes the CBC-MAC of B0, the additional data and the
        digest, and the block that encrypts it (counter 0)."""
        nonce, aad, tag_len = bytes.fromhex(CCM[0]), bytes.fromhex(CCM[1]), int(CCM[2])
        length_len = 15 - len(nonce)
        pad = lambda b: b + bytes(-len(b) % 16)
        b0 = bytes([0x40 | (tag_len - 2) // 2 << 3 | (length_len - 1)]) + nonce + len(digest).to_bytes(length_len,
                                                                                                         "big")
        self.write("ccm_blocks.bin", b0 + pad(len(aad).to_bytes(2, "big") + aad) + pad(digest))
        self.sh("openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key_hex, "-iv", "0" * 32, "-in", "ccm_blocks.bin",
                "-out", "ccm_mac.bin")
        self.write("ccm_a0.bin", bytes([length_len - 1]) + nonce + bytes(length_len))
        self.sh("openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key_hex, "-in", "ccm_a0.bin", "-out", "ccm_s0.bin")
        mac = self.read("ccm_mac.bin")[-16:]
        tag = bytes(m ^ s for m, s in zip(mac, self.read("ccm_s0.bin")))[:tag_len]
        return tag + bytes(len(digest) - tag_len)

    def check_signature(self, scheme, region, sig, key="key.pem"):
        """`sig` over `region` checked by openssl with the public half of `key` (for
        AES_128_CCM: the tag made again with the key)."""
        digest = SCHEMES[scheme][0].lower()
        self.write("region.bin", region)
        if scheme == "AES_128_CCM":
            key_hex = self.read(key).decode()
            self.assertEqual(sig, self.ccm_tag(key_hex, hashlib.new("sha256", region).digest()))
            return
        pub = "pub.pem" if key == "key.pem" else key[:-4] + "_pub.pem"
        self.write("sig.bin", sig if scheme.startswith("RSA") else der_signature(sig))
        if scheme == "SM2":
            v = self.sh("openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-digest", "sm3",
                        "-pkeyopt", "distid:1234567812345678", "-in", "region.bin", "-sigfile", "sig.bin")
        else:
            v = self.sh("openssl", "dgst", "-" + digest, "-verify", pub, "-signature", "sig.bin", "region.bin")
        self.assertIn(b"Verified", v.stdout)

    def check_block(self, name, scheme, key="key.pem"):
        """The signed image of `name`: its own bytes behind the ZEVO header, then the XBSR
        block with their digest and a signature openssl accepts."""
        digest, _, sig_len, _ = SCHEMES[scheme]
        dlen = hashlib.new("sha256" if digest == "SM3" else digest.lower()).digest_size
        image = self.member(name)
        signed_len = struct.unpack_from("<I", image, 8)[0]
        region = image[12:12 + signed_len]
        self.assertEqual(region, self.read(os.path.join("src", name))[12:], name)
        block = image[12 + signed_len:]
        self.assertEqual(block[:4], b"XBSR")
        self.assertEqual(len(block), 8 + dlen + sig_len, name)
        self.assertEqual(block[8:8 + dlen], hashlib.new(digest.lower(), region).digest(), name)
        self.check_signature(scheme, region, block[8 + dlen:], key)

    def check_header(self, name, scheme, key="key.pem"):
        """The image of `name` behind the signed header: the header's and the body's
        signatures checked by openssl (an SM2 signature's length in its slot is not
        recorded: only the body's is checked)."""
        image = self.member(name)
        self.assertEqual(image[4:8], b"MVRO", name)
        size = struct.unpack_from("<I", image, 8)[0]
        offset = struct.unpack_from("<H", image, 28)[0]
        self.assertEqual(image[30:32], bytes([DIGEST_IDS[SCHEMES[scheme][0]], SIGNATURE_IDS[scheme]]), name)
        original = self.read(os.path.join("src", name))
        self.assertEqual(image[offset:offset + len(original)], original, name)
        if scheme != "SM2":
            self.check_signature(scheme, image[:64], image[64:64 + SCHEMES[scheme][2]], key)
        self.check_signature(scheme, image[offset:offset + size], image[offset + size:], key)

    def test_every_scheme(self):
        # The signature block carries RSA keys (here the root key config.yaml registers)
        # and AES-CCM keys (no public half to register: under def_otp, in the built-in
        # key's place); the other schemes are refused before any key is read.
        for scheme, (digest, _, sig_len, same_again) in SCHEMES.items():
            with self.subTest(scheme=scheme):
                key = self.make_key(scheme)
                if scheme not in CARRIED[False]:
                    self.source(own_key)
                    before = self.read("image.zip")
                    r = self.fw(*self.sign_args(scheme, key))
                    self.assertEqual(r.status, 255, r)
                    self.assertTrue(r.text.endswith(not_carried(scheme, False) + REFUSED), r)
                    self.assertEqual(self.read("image.zip"), before)
                    continue
                if scheme.startswith("RSA"):
                    self.source(under_root(self.modulus(), scheme, digest))
                    extra = ["-kn", "root"]
                else:
                    self.source(own_key)
                    extra = []
                r = self.ok(*self.sign_args(scheme, key), *extra)
                self.assertEqual(TAKES_PLACE % key in r.text, not extra, r)
                for name in SIGNED:
                    self.check_block(name, scheme, key)
                verified = self.fw("image", "image.zip", "-vf", "all")
                if extra:
                    self.assertIn("%s rsa verify ok....[prim]" % digest.lower(), verified.text)
                    self.assertEqual(verified.status, 0, verified)
                else:
                    # A later run knows def_otp as the built-in key only.
                    self.assertIn("sha256 aes_128_ccm verify failed....[prim]", verified.text)
                    self.assertEqual(verified.status, 255, verified)
                first = {name: self.member(name) for name in SIGNED}
                self.ok(*self.sign_args(scheme, key), *extra)
                again = {name: self.member(name) for name in SIGNED}
                self.assertEqual(again, first) if same_again else self.assertEqual(
                    {n: len(b) for n, b in again.items()}, {n: len(b) for n, b in first.items()})

    def test_scheme_form_and_key_name(self):
        # Every scheme in both signature forms, under def_otp (a key of one's own takes
        # the built-in key's place) and under root, which config.yaml registers with a
        # modulus of another key: a scheme the form does not carry is refused first,
        # then a key that is not the registered one's pair.
        registered = self.make_key("RSA2048", "registered")
        modulus = self.sh("openssl", "rsa", "-in", registered, "-noout", "-modulus").stdout.decode().split("=")[1]
        keys = {scheme: self.make_key(scheme, "own_" + scheme) for scheme in SCHEMES}
        for scheme, header, name in itertools.product(SCHEMES, (False, True), ("def_otp", "root")):
            with self.subTest(scheme=scheme, header=header, name=name):
                digest = SCHEMES[scheme][0]
                key = keys[scheme]
                self.source(under_root(modulus.strip(), "RSA2048", digest) if name == "root" else
                            lambda c: own_key(c, 2))
                before = self.read("image.zip")
                args = self.sign_args(scheme, key) + (["-hv", "1"] if header else [])
                r = self.fw(*args, *(["-kn", "root"] if name == "root" else []))
                if scheme not in CARRIED[header]:
                    expected = not_carried(scheme, header) + REFUSED
                elif name == "root":
                    expected = NOT_THE_PAIR % (key, "root", "root") + REFUSED
                else:
                    # Signed; the manifests of version 2 are not made by a signing run.
                    self.assertEqual(r.status, 0, r)
                    self.assertTrue(r.text.endswith("Not support yet.\n"), r)
                    self.assertIn(TAKES_PLACE % key, r.text)
                    self.assertNotIn("built-in development key def_otp; sign", r.text)
                    for image in SIGNED:
                        (self.check_header if header else self.check_block)(image, scheme, key)
                    continue
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.text.endswith(expected), r)
                self.assertEqual(r.text.count("\n"), expected.count("\n"), r)
                self.assertEqual(self.read("image.zip"), before)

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
        # A package verifies what is signed under a key name config.yaml registers with
        # that public key: any other key is refused before anything is signed, the
        # package left as it was. Under def_otp a key of one's own takes the built-in
        # key's place for the run.
        to_root = lambda c: c.replace("key: def_otp, digest: SHA1", "key: root, digest: SHA256")
        cases = [
            ("RSA1024", "SHA1", ["-kn", "root"]),
            ("RSA2048", "SHA256", ["-kn", "root"]),  # config.yaml registers another root
            ("RSA2048", "SHA256", ["-kn", "root", "-hv", "1"]),
        ]
        for scheme, digest, extra in cases:
            with self.subTest(scheme=scheme, extra=extra):
                self.source(to_root)
                self.make_key(scheme)
                before = self.read("image.zip")
                r = self.fw("image", "image.zip", "-spk", "key.pem", "-dt", digest, "-st", scheme, *extra)
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.text.endswith(NOT_THE_PAIR % ("key.pem", "root", "root") + REFUSED), r)
                self.assertNotIn("Sign [", r.text)
                self.assertEqual(self.read("image.zip"), before)
        # Registered as root, the same key signs, and a later run verifies what it signed.
        self.source(lambda c: re.sub(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + self.modulus(), to_root(c)))
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root")
        r = self.ok("image", "image.zip", "-vf", "all")
        self.assertIn("sha256 rsa verify ok....[prim]", r.text)
        self.assertIn("sha1 rsa verify ok....[boot]", r.text)
        # Without -kn the key signs boot under def_otp, in the built-in key's place, and
        # the manifests; a later run checks it with the built-in key. (Signing every
        # partition would need root's private key in the same run.)
        for extra in ([], ["-hv", "1"]):
            with self.subTest(extra=extra):
                r = self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA256", "-st", "RSA2048", "-pn", "boot",
                            *extra)
                self.assertIn(TAKES_PLACE % "key.pem", r.text)
                self.assertNotIn("built-in development key def_otp; sign", r.text)
                if extra:
                    self.check_header("boot.bin", "RSA2048")
                else:
                    self.check_block("boot.bin", "RSA2048")
                r = self.fw("image", "image.zip", "-vf", "all")
                self.assertEqual(r.status, 255, r)
                self.assertIn("sha256 rsa verify failed....[boot]", r.text)
                self.source(lambda c: re.sub(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + self.modulus(),
                                             to_root(c)))

    def test_the_built_in_key_is_named(self):
        # Partitions signed with the built-in development key itself are named in one
        # line, whatever the run that signs them; with a key of one's own nothing is said.
        to_root = lambda c: c.replace("key: def_otp, digest: SHA1", "key: root, digest: SHA256")
        cases = [
            ("built-in key, no -kn", None, ["-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024"],
             ["boot", "tee", "prim"]),
            ("built-in key, signed header", None, ["-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024", "-hv", "1"],
             ["boot", "tee", "prim"]),
            ("built-in key, one partition", None, ["-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024", "-pn", "tee"],
             ["tee"]),
            ("root signs prim, def_otp the rest", to_root,
             ["-spk", "root.pem", "-dt", "SHA256", "-st", "RSA2048", "-kn", "root"], ["boot", "tee"]),
            ("local manifests", None, ["-l"], ["boot", "tee", "prim"]),
            ("own key under def_otp", None, ["-spk", "own.pem", "-dt", "SHA256", "-st", "RSA2048"], []),
        ]
        self.make_key("RSA2048", "own")
        root = self.make_key("RSA2048", "root")
        modulus = self.sh("openssl", "rsa", "-in", root, "-noout", "-modulus").stdout.decode().split("=")[1].strip()
        for what, edit, args, names in cases:
            with self.subTest(what):
                self.source(lambda c: re.sub(r"(?m)^(    data: )[0-9A-F]{512}$", r"\g<1>" + modulus,
                                             edit(c) if edit else c))
                self.built_in_key()
                r = self.ok("image", "image.zip", *args)
                if names:
                    self.assertEqual(r.text.count(built_in_line(names)), 1, r)
                    self.assertIn("\033[40;33m" + built_in_line(names)[:-1], r.out)
                self.assertEqual(r.text.count("built-in development key def_otp; sign"), 1 if names else 0, r)

    def test_a_reimport_over_signed_images_says_the_manifests_are_out_of_date(self):
        self.source()
        self.built_in_key()
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        stale = ("imtb and bmtb were made before the import changed [boot, prim, tee] and describe them as they "
                 "were; signing the package again makes the manifests anew.\n")
        # The import puts the unsigned images back: the manifests describe the signed ones.
        r = self.ok("image", "image.zip", "-i", "src")
        self.assertIn("\033[40;33m" + stale[:-1], r.out)
        self.assertEqual(r.text.count(stale), 1, r)
        # Importing the same images again changes none of them.
        self.assertNotIn("were made before", self.ok("image", "image.zip", "-i", "src").text)
        # One image changed; with -l the manifests are made anew in the same run.
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        self.write("one/tee.bin", self.read("src/tee.bin"))
        r = self.ok("image", "image.zip", "-i", "one")
        self.assertIn("imtb and bmtb were made before the import changed [tee] and describe it as it was;", r.text)
        self.ok("image", "image.zip", "-spk", "key.pem", "-dt", "SHA1", "-st", "RSA1024")
        self.assertNotIn("made before", self.ok("image", "image.zip", "-i", "src", "-l").text)
        # A package without manifests has nothing out of date.
        os.remove(self.path("image.zip"))
        self.ok("image", "image.zip", "-i", "src")
        self.assertNotIn("made before", self.ok("image", "image.zip", "-i", "src").text)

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
