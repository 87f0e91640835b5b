"""The kp command: key-package files checked by decrypting them with openssl and
parsing them here, independently of the tool."""
import hashlib
import os
import struct

from fwtest import FWTOOL, ToolTest, main

DIGESTS = {2: "md5", 3: "sha224", 4: "sha256", 5: "sha384"}


def default_key_hex():
    with open(os.path.join(os.path.dirname(FWTOOL), "settings", "kp-file.key")) as f:
        return f.read().strip()


def parse_kp(data):
    """Header, index entries and key bytes of a plain key package; checks its framing."""
    magic, version, count, digest, total = struct.unpack_from("<4sIHHI", data, 0)
    assert magic == b"InDx" and version == 3, (magic, version)
    entries = []
    for i in range(count):
        ktype, size, zero1, flag, zero2, offset, zero3 = struct.unpack_from("<HHHBBII", data, 16 + 16 * i)
        assert zero1 == zero2 == zero3 == 0
        entries.append({"type": ktype, "size": size, "secure": flag, "offset": offset,
                        "key": data[offset:offset + size]})
    return {"count": count, "digest": digest, "total": total, "entries": entries}


def expected_slot(data, count, digest):
    """The 48-byte digest slot as the device checks it."""
    if count == 0:
        return None
    slot_at = 16 + 16 * count
    zeroed = data[:slot_at] + bytes(48) + data[slot_at + 48:]
    if digest == 6:
        return bytes(48)
    d = hashlib.new(DIGESTS.get(digest, "sha1"), zeroed).digest()
    return d + bytes(48 - len(d))


class KpCommand(ToolTest):
    def setUp(self):
        super().setUp()
        self.key_hex = default_key_hex()

    def decrypt(self, name, key_hex=None):
        enc = self.read(name)
        self.assertEqual(len(enc) % 16, 0)
        out = self.sh("openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", key_hex or self.key_hex,
                      "-in", self.path(name)).stdout
        return out

    def check_package(self, plain, padded_len=None):
        pkg = parse_kp(plain)
        total = pkg["total"]
        expect_total = 16 if pkg["count"] == 0 else 64 + 16 * pkg["count"] + sum(e["size"] for e in pkg["entries"])
        self.assertEqual(total, expect_total)
        if padded_len is not None:
            self.assertEqual(padded_len, (total + 15) // 16 * 16)
            self.assertEqual(plain[total:], bytes(padded_len - total))
        slot = expected_slot(plain[:total], pkg["count"], pkg["digest"])
        if slot is not None:
            at = 16 + 16 * pkg["count"]
            self.assertEqual(plain[at:at + 48], slot)
        return pkg

    def rsa(self, name, bits):
        self.sh("openssl", "genrsa", "-out", name + ".pem", str(bits))
        self.sh("openssl", "rsa", "-in", name + ".pem", "-pubout", "-out", name + ".pub")
        text = self.sh("openssl", "rsa", "-pubin", "-in", name + ".pub", "-modulus", "-noout").stdout.decode()
        return bytes.fromhex(text.strip().split("=", 1)[1])

    def ecc(self, name):
        self.sh("openssl", "ecparam", "-name", "secp160r1", "-genkey", "-noout", "-out", name + ".pem")
        self.sh("openssl", "ec", "-in", name + ".pem", "-pubout", "-out", name + ".pub")
        der = self.sh("openssl", "ec", "-pubin", "-in", name + ".pub", "-outform", "DER").stdout
        return der[-40:]

    def test_rsa_then_ecc_then_rsa2048(self):
        m1024 = self.rsa("r1", 1024)
        r = self.fw("kp", "pkg.kp", "-t", "RSA1024", "-k", "r1.pub", "-s")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(len(self.read("pkg.kp")), 208)
        pkg = self.check_package(self.decrypt("pkg.kp"), 208)
        self.assertEqual(pkg["digest"], 1)
        self.assertEqual([(e["type"], e["size"], e["secure"], e["offset"]) for e in pkg["entries"]],
                         [(3, 128, 1, 80)])
        self.assertEqual(pkg["entries"][0]["key"], m1024)

        point = self.ecc("ec")
        r = self.fw("kp", "pkg.kp", "-t", "ECC160r1", "-k", "ec.pub")
        self.assertEqual(r.status, 0, r)
        plain = self.decrypt("pkg.kp")
        pkg = self.check_package(plain, len(self.read("pkg.kp")))
        self.assertEqual(pkg["total"], 264)
        self.assertEqual([(e["type"], e["offset"], e["secure"]) for e in pkg["entries"]], [(3, 96, 1), (14, 224, 0)])
        self.assertEqual(pkg["entries"][1]["key"], point)

        m2048 = self.rsa("r2", 2048)
        r = self.fw("kp", "pkg.kp", "-t", "RSA2048", "-k", "r2.pub")
        self.assertEqual(r.status, 0, r)
        pkg = self.check_package(self.decrypt("pkg.kp"), len(self.read("pkg.kp")))
        self.assertEqual([e["type"] for e in pkg["entries"]], [14, 3])
        self.assertEqual(pkg["entries"][1]["key"], m2048)

    def test_digest_schemes(self):
        self.rsa("r", 1024)
        for name, number in (("SHA1", 1), ("MD5", 2), ("SHA224", 3), ("SHA256", 4), ("SHA384", 5)):
            with self.subTest(name=name):
                r = self.fw("kp", name + ".kp", "-t", "RSA1024", "-k", "r.pub", "-dt", name, "-p")
                self.assertEqual(r.status, 0, r)
                pkg = self.check_package(self.read(name + ".kp"))
                self.assertEqual(pkg["digest"], number)
        # A digest the slot cannot hold, or a name that is none, writes nothing.
        r = self.fw("kp", "kept.kp", "-t", "RSA1024", "-k", "r.pub")
        self.assertEqual(r.status, 0, r)
        kept = self.read("kept.kp")
        for name in ("SHA512", "SM3", "sha256", "NONE", "SHA-256"):
            for target in ("new.kp", "kept.kp"):
                with self.subTest(name=name, target=target):
                    r = self.fw("kp", target, "-t", "RSA1024", "-k", "r.pub", "-dt", name)
                    self.assertEqual(r.status, 255, r)
                    self.assertEqual(r.text, "The digest scheme [%s] is not one of SHA1, MD5, SHA224, SHA256 and "
                                             "SHA384.\n" % name)
                    self.assertFalse(os.path.exists(self.path("new.kp")))
                    self.assertEqual(self.read("kept.kp"), kept)

    def test_plain_and_binary_keys(self):
        self.write("addr.bin", b"\x00\x10\x00\x18")
        self.write("modulus.bin", bytes(range(128)))
        r = self.fw("kp", "plain.kp", "-t", "BMTB_ADDR", "-k", "addr.bin", "-p")
        self.assertEqual(r.status, 0, r)
        r = self.fw("kp", "plain.kp", "-t", "RSA1024", "-k", "modulus.bin", "-b", "-p")
        self.assertEqual(r.status, 0, r)
        pkg = self.check_package(self.read("plain.kp"))
        self.assertEqual([(e["type"], e["key"]) for e in pkg["entries"]],
                         [(12, b"\x00\x10\x00\x18"), (3, bytes(range(128)))])
        # A boot-manifest address record is taken at its own length.
        self.write("addr6.bin", b"\x00\x10\x00\x18\x00\x20")
        r = self.fw("kp", "plain.kp", "-t", "BMTB_ADDR", "-k", "addr6.bin", "-p")
        self.assertEqual(r.status, 0, r)
        pkg = self.check_package(self.read("plain.kp"))
        self.assertEqual([(e["type"], e["key"]) for e in pkg["entries"]],
                         [(3, bytes(range(128))), (12, b"\x00\x10\x00\x18\x00\x20")])
        before = self.read("plain.kp")
        r = self.fw("kp", "plain.kp", "-t", "BMTB_ADDR", "-k", "addr.bin")  # read as encrypted
        self.assertEqual(r.status, 255)
        self.assertIn("Key package data error.", r.text)
        self.assertEqual(self.read("plain.kp"), before)

    def test_refusals_leave_the_file_alone(self):
        self.rsa("r1", 1024)
        self.rsa("r2", 2048)
        r = self.fw("kp", "pkg.kp", "-t", "RSA1024", "-k", "r1.pub")
        self.assertEqual(r.status, 0, r)
        good = self.read("pkg.kp")
        self.write("short.bin", bytes(100))
        self.write("empty.bin", b"")
        # A key file over 8 KiB: the public key with text after it, as a stray file could be.
        self.write("huge.pub", self.read("r1.pub") + b"\n" * 8192)
        huge = "Key file huge.pub is too large, a key file holds at most 8192 bytes."
        cases = [
            (["-t", "RSA1024", "-k", "huge.pub"], huge),
            (["-t", "ECC160r1", "-k", "huge.pub"], huge),
            (["-t", "RSA1024", "-k", "huge.pub", "-b"], huge),
            (["-t", "BMTB_ADDR", "-k", "huge.pub"], huge),
            (["-t", "RSA1024", "-k", "missing.pub"], "Could not find missing.pub file!"),
            (["-t", "RSA1024", "-k", "short.bin"], "short.bin is not a PEM RSA public key"),
            (["-t", "ECC160r1", "-k", "missing.pub"], "Could not read a ECC160r1 key from missing.pub."),
            (["-t", "RSA1024", "-k", "r2.pub"], "A RSA1024 key has 128 bytes, r2.pub gives 256."),
            (["-t", "ECC160r1", "-k", "r1.pub"], "Could not read a ECC160r1 key from r1.pub."),
            (["-t", "RSA2048", "-k", "short.bin", "-b"], "A RSA2048 key has 256 bytes, short.bin gives 100."),
            (["-t", "BMTB_ADDR", "-k", "empty.bin"], "empty.bin holds no BMTB_ADDR key."),
            (["-t", "ECC256", "-k", "r1.pub"], "The key_type is not support."),
            (["-t", "RSA1024", "-k", "pkg.kp"], "pkg.kp is an input of this run; write the output to another file."),
            (["-t", "RSA1024", "-k", "./pkg.kp", "-b"],
             "The output pkg.kp is the input ./pkg.kp; write the output to another file."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.fw("kp", "pkg.kp", *args)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(r.text, message + "\n")  # one line says why
                self.assertEqual(self.read("pkg.kp"), good)

    def test_damaged_or_oversize_files_are_refused(self):
        self.rsa("r", 1024)
        self.write("bad.kp", bytes(64))
        self.write("big.kp", bytes(10240 + 16))
        for name, message in (("bad.kp", "Key package data error."),
                              ("big.kp", "Key package big.kp is larger than 10240 bytes.")):
            with self.subTest(name=name):
                before = self.read(name)
                r = self.fw("kp", name, "-t", "RSA1024", "-k", "r.pub")
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual(self.read(name), before)

    def test_parse_errors_end_with_255_before_the_work(self):
        self.write("addr.bin", b"\x00\x10\x00\x18")
        for args, why in ((["-t", "BMTB_ADDR", "-k", "addr.bin", "-p", "extra"], 'unexpected argument "extra"'),
                          (["-t", "BMTB_ADDR", "-k", "addr.bin", "-p", "-s", "-s"], "-s given more than once")):
            with self.subTest(args=args):
                r = self.fw("kp", "plain.kp", *args)
                self.assertEqual(r.status, 255, r)
                self.assertTrue(r.text.startswith("kp: %s\nSYNOPSIS\n" % why), r)
                self.assertFalse(os.path.exists(self.path("plain.kp")))

    def test_missing_arguments(self):
        for args, why in (([], "kp: missing <kp file>; missing -t <key_type>; missing -k <pubkey_file>"),
                          (["new.kp"], "kp: missing -t <key_type>; missing -k <pubkey_file>")):
            r = self.fw("kp", *args)
            self.assertEqual(r.status, 255)
            self.assertEqual(r.text.splitlines()[:2], [why, "SYNOPSIS"])
            self.assertNotIn("The key_type is not support.", r.text)
            self.assertFalse(os.path.exists(self.path("new.kp")))

    def test_debug_traces_and_file_key_setting(self):
        self.rsa("r", 1024)
        other = os.urandom(32).hex()
        self.write("other.key", other + "\n")
        r = self.fw("kp", "pkg.kp", "-t", "RSA1024", "-k", "r.pub", "-d",
                    env={"FWTOOL_KP_FILE_KEY_FILE": self.path("other.key")})
        self.assertEqual(r.status, 0, r)
        self.assertIn("[D][add_key_in_kp,", r.text)
        self.assertIn("write encrypt data...", r.text)
        self.check_package(self.decrypt("pkg.kp", other), 208)
        self.write("bad.key", "not hex")
        r = self.fw("kp", "pkg.kp", "-t", "RSA1024", "-k", "r.pub",
                    env={"FWTOOL_KP_FILE_KEY_FILE": self.path("bad.key")})
        self.assertEqual(r.status, 255)
        self.assertIn("setting kp-file.key must hold 64 hexadecimal digits", r.err)


if __name__ == "__main__":
    main()
