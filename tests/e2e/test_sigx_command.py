"""The sigx command: version-2 signed images of an image or of a PEM public key, read
back by an independent parser, every signature checked by openssl, encrypted bodies
decrypted by openssl, re-signing, and refusals that leave no file."""
import os

from fwtest import main
from signed_images import DIGEST_IDS, SCHEMES, SIGNATURE_IDS, SigningTest, img_header, small_header, v2_image


class SigxCommand(SigningTest):
    def key_args(self, scheme, name="key"):
        priv, _ = self.keys.pair(scheme, name)
        return ["-pvk", priv, "-ss", scheme, "-ds", SCHEMES[scheme][0]]

    def sigx(self, *args):
        r = self.fw("sigx", *args)
        self.assertEqual(r.status, 0, r)
        self.assertIn("Sign ok.", r.text)
        return r

    def refused(self, args, says):
        r = self.fw("sigx", *args)
        self.assertEqual(r.status, 255, r)
        self.assertIn(says, r.text)
        self.assertNotIn("Sign ok.", r.text)
        self.assertFalse(os.path.exists(self.path("out.bin")), r)
        return r

    def signed_by(self, scheme, data, sig):
        self.signs(scheme, self.keys.pair(scheme)[1], data, sig)

    def test_image_mode(self):
        _, pub = self.keys.pair("RSA2048")
        r = self.sigx("img.bin", *self.key_args("RSA2048"), "-pubk", pub, "-iv", "3", "-ra", "4096", "-bid", "AB",
                      "-o", "out.bin")
        self.assertIn("Sign a image file.", r.text)
        out = self.read("out.bin")
        self.assertEqual(len(out), 3328)
        h = img_header(out)
        self.assertEqual(h["magic"], b"MVRO")
        self.assertEqual((h["head_version"], h["image_version"], h["run_address"]), (2, 3, 4096))
        self.assertEqual((h["image_offset"], h["image_size"], h["flags"], h["encryption_type"]), (2048, 1024, 1, 0))
        self.assertEqual((h["digest_type"], h["signature_type"]), (DIGEST_IDS["SHA256"], SIGNATURE_IDS["RSA2048"]))
        self.assertEqual(out[38:40], b"AB")
        self.assertEqual(h["board_id"], 0x4241)
        self.assertEqual(h["first_word"], int.from_bytes(self.image[:4], "little"))
        self.assertEqual(h["byte_sum"], sum(self.image))
        self.assertEqual(out[320:576], self.keys.modulus("RSA2048"))
        self.assertEqual(out[576:2048], bytes(2048 - 576))
        self.assertEqual(out[2048:3048], self.image)
        self.assertEqual(out[3048:3072], bytes(24))
        self.signed_by("RSA2048", out[:64], out[64:320])
        self.signed_by("RSA2048", out[2048:3072], out[3072:])

    def test_image_mode_every_scheme_with_next_key(self):
        for scheme, (digest, _, sig_len) in SCHEMES.items():
            with self.subTest(scheme=scheme):
                _, next_pub = self.keys.pair("RSA1024", "next")
                self.sigx("img.bin", *self.key_args(scheme), "-iv", "1", "-ra", "0", "-npubk", next_pub, "-nss",
                          "RSA1024", "-nds", "SHA1", "-o", "out.bin")
                out = self.read("out.bin")
                h = img_header(out)
                self.assertEqual((h["image_offset"], h["image_size"]), (1408, 1664))
                s = small_header(out, 1408)
                self.assertEqual((s["magic"], s["version"], s["digest_type"], s["signature_type"]),
                                 (b"PKBI", 1, DIGEST_IDS["SHA1"], SIGNATURE_IDS["RSA1024"]))
                self.assertEqual(out[1424:1536], bytes(112))
                self.assertEqual(out[1536:1664], self.keys.modulus("RSA1024", "next"))
                self.assertEqual(out[1664:2048], bytes(384))
                self.assertEqual(out[2048:3048], self.image)
                self.assertEqual(len(out), 3072 + sig_len)
                self.signed_by(scheme, out[:64], out[64:64 + sig_len])
                self.signed_by(scheme, out[1408:3072], out[3072:])

    def test_next_key_needs_its_scheme(self):
        _, next_pub = self.keys.pair("RSA1024", "next")
        self.sigx("img.bin", *self.key_args("RSA1024"), "-iv", "1", "-ra", "0", "-npubk", next_pub, "-o", "out.bin")
        self.assertEqual(img_header(self.read("out.bin"))["image_offset"], 2048)

    def test_public_key_mode(self):
        for scheme, (digest, _, sig_len) in SCHEMES.items():
            with self.subTest(scheme=scheme):
                _, next_pub = self.keys.pair("RSA2048", "next")
                _, signed_pub = self.keys.pair("ECC160r1", "signed")
                r = self.sigx(signed_pub, *self.key_args(scheme), "-npubk", next_pub, "-nss", "RSA2048", "-nds",
                              "SHA256", "-o", "out.bin")
                self.assertIn("Sign a public key file.", r.text)
                out = self.read("out.bin")
                self.assertEqual(len(out), 4096)
                h = img_header(out)
                self.assertEqual((h["image_offset"], h["image_size"], h["image_version"], h["run_address"]),
                                 (2048, 640, 0, 0))
                with open(signed_pub, "rb") as f:
                    self.assertEqual(h["first_word"], int.from_bytes(f.read(4), "little"))
                self.assertEqual(small_header(out, 2048)["magic"], b"PKBI")
                self.assertEqual(out[2176:2432], self.keys.modulus("RSA2048", "next"))
                self.assertEqual(out[2688:4096 - sig_len], bytes(4096 - sig_len - 2688))
                self.signed_by(scheme, out[:64], out[64:64 + sig_len])
                self.signed_by(scheme, out[2048:4096 - sig_len], out[4096 - sig_len:])

    def test_public_key_mode_without_next_key(self):
        _, pub = self.keys.pair("SM2", "signed")
        self.sigx(pub, *self.key_args("RSA1024"), "-o", "out.bin")
        out = self.read("out.bin")
        with open(pub, "rb") as f:
            pem = f.read()
        self.assertEqual(len(out), 4096)
        self.assertEqual(out[2048:2048 + len(pem)], pem)
        self.signed_by("RSA1024", out[2048:3968], out[3968:])

    def test_markers_out_of_order_or_behind_a_zero_byte_are_an_image(self):
        _, pub = self.keys.pair("RSA1024")
        with open(pub, "rb") as f:
            pem = f.read()
        lines = pem.splitlines(True)
        for name, data in (("swapped.bin", lines[-1] + b"".join(lines[1:-1]) + lines[0]), ("zero.bin", b"\0" + pem)):
            with self.subTest(name=name):
                self.write(name, data)
                r = self.sigx(name, *self.key_args("RSA1024"), "-iv", "1", "-ra", "0", "-o", "out.bin")
                self.assertIn("Sign a image file.", r.text)
                os.remove(self.path("out.bin"))

    def test_encrypted_body(self):
        for cipher, openssl_cipher, key in (("AES_256_CBC", "aes-256-cbc", os.urandom(32)),
                                            ("SM4_CBC", "sm4-cbc", os.urandom(16)),
                                            ("AES_128_ECB", "aes-128-ecb", os.urandom(16))):
            with self.subTest(cipher=cipher):
                self.write("key.hex", key.hex().upper())
                self.sigx("img.bin", *self.key_args("ECC160r1"), "-iv", "1", "-ra", "0", "-ent", cipher, "-enk",
                          "key.hex", "-o", "out.bin")
                out = self.read("out.bin")
                h = img_header(out)
                self.assertEqual((h["flags"], h["image_size"]), (3, 1024))
                self.assertEqual(h["first_word"], int.from_bytes(self.image[:4], "little"))
                body = out[2048:3072]
                self.assertEqual(h["byte_sum"], sum(body))
                self.assertEqual(self.decrypted(body, openssl_cipher, key), self.image + bytes(24))
                self.signed_by("ECC160r1", body, out[3072:])

    def test_key_file_with_white_space_behind_the_key(self):
        for name, key in self.hex_key_files():
            with self.subTest(key_file=name):
                self.sigx("img.bin", *self.key_args("RSA1024"), "-iv", "1", "-ra", "0", "-ent", "AES_128_ECB", "-enk",
                          name, "-o", "out.bin")
                out = self.read("out.bin")
                p = v2_image(out, 128)
                self.assertEqual((p["header"]["flags"], p["header"]["encryption_type"]), (3, 1))
                self.assertEqual(self.decrypted(p["body"], "aes-128-ecb", key), self.image + bytes(24))
                self.signed_by("RSA1024", p["body"], p["body_signature"])

    def test_resigning(self):
        _, next_pub = self.keys.pair("RSA1024", "next")
        self.sigx("img.bin", *self.key_args("RSA2048"), "-iv", "1", "-ra", "0", "-npubk", next_pub, "-nss",
                  "RSA1024", "-nds", "SHA1", "-o", "first.bin")
        first = self.read("first.bin")
        self.sigx("first.bin", *self.key_args("SM2"), "-iv", "2", "-ra", "0x100", "-o", "out.bin")
        out = self.read("out.bin")
        h = img_header(out)
        self.assertEqual((h["image_offset"], h["image_size"], h["image_version"]), (1408, 1664, 2))
        self.assertEqual(out[1408:3072], first[1408:3072])
        self.assertEqual(out[2048:3048], self.image)
        self.signed_by("SM2", out[:64], out[64:128])
        self.signed_by("SM2", out[1408:3072], out[3072:])

    def test_resigning_a_version_1_image(self):
        priv, pub = self.keys.pair("RSA2048")
        root_priv, root_pub = self.keys.pair("RSA2048", "root")
        signed = ["-s", priv, "-v", pub, "-ss", "RSA2048", "-ds", "SHA256"]
        root = ["-prvk0", root_priv, "-pubk0", root_pub, "-ds0", "SHA256", "-ss0", "RSA2048", "-ark"]
        # sig's options and where its version-1 image puts the body.
        layouts = [("unsigned", [], 64), ("signed", signed, 320), ("root key and second-key block", signed + root, 1408)]
        for name, sig_args, v1_offset in layouts:
            for header_key in ([], ["-pubk", pub]):
                with self.subTest(v1=name, header_key=header_key):
                    r = self.fw("sig", "img.bin", "-hv", "1", "-iver", "2", "-ra", "4096", *sig_args, "-o", "v1.bin")
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(img_header(self.read("v1.bin"))["image_offset"], v1_offset)
                    self.sigx("v1.bin", *self.key_args("RSA2048"), "-iv", "5", "-ra", "0", *header_key, "-o",
                              "out.bin")
                    out = self.read("out.bin")
                    p = v2_image(out, 256, 256 if header_key else 0)
                    h = p["header"]
                    self.assertEqual((h["image_offset"], h["image_size"], h["flags"]), (2048, 1024, 1))
                    self.assertEqual((h["head_version"], h["image_version"], h["run_address"]), (2, 5, 0))
                    self.assertEqual(h["first_word"], int.from_bytes(self.image[:4], "little"))
                    self.assertEqual(p["body"], self.image + bytes(24))
                    self.assertEqual(h["byte_sum"], sum(p["body"]))
                    if header_key:
                        self.assertEqual(p["public_key"], self.keys.modulus("RSA2048"))
                    self.signed_by("RSA2048", out[:64], p["header_signature"])
                    self.signed_by("RSA2048", p["body"], p["body_signature"])
                    os.remove(self.path("out.bin"))

    def test_encrypted_image_is_not_encrypted_again(self):
        self.write("k16.hex", os.urandom(16).hex())
        self.write("k32.hex", os.urandom(32).hex())
        priv, _ = self.keys.pair("RSA2048")
        self.sigx("img.bin", *self.key_args("RSA2048"), "-iv", "1", "-ra", "0", "-ent", "AES_128_ECB", "-enk",
                  "k16.hex", "-o", "v2.bin")
        r = self.fw("sig", "img.bin", "-s", priv, "-ds", "SHA256", "-ss", "RSA2048", "-hv", "1", "-iver", "1", "-ra",
                    "0", "-ent", "AES_128_ECB", "-enk", "k16.hex", "-o", "v1.bin")
        self.assertEqual(r.status, 0, r)
        for image in ("v1.bin", "v2.bin"):
            for cipher, key in (("AES_256_ECB", "k32.hex"), ("AES_128_ECB", "k16.hex")):
                with self.subTest(image=image, cipher=cipher):
                    r = self.refused([image, *self.key_args("RSA2048"), "-iv", "2", "-ra", "0", "-ent", cipher, "-enk",
                                      key, "-o", "out.bin"], image + " is encrypted already")
                    self.assertNotIn("image sign error.", r.text)
            # Signed again without a cipher, the body stays the cipher text it was.
            with self.subTest(image=image, cipher=None):
                old = self.read(image)
                h = img_header(old)
                self.sigx(image, *self.key_args("RSA2048"), "-iv", "2", "-ra", "0", "-o", "out.bin")
                p = v2_image(self.read("out.bin"), 256)
                self.assertEqual((p["header"]["flags"], p["header"]["encryption_type"]), (3, 1))
                self.assertEqual(p["body"], old[h["image_offset"]:h["image_offset"] + h["image_size"]])
                os.remove(self.path("out.bin"))

    def test_resigning_an_unaligned_body(self):
        self.write("small.bin", os.urandom(150))
        r = self.fw("sig", "small.bin", "-hv", "1", "-iver", "1", "-ra", "0", "-o", "v1.bin")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(img_header(self.read("v1.bin"))["image_size"], 192)
        r = self.refused(["v1.bin", *self.key_args("RSA1024"), "-iv", "1", "-ra", "0", "-o", "out.bin"],
                         "The img_size is not 128B align.")
        self.assertIn("image sign error.", r.text)
        data = bytearray(self.read("v1.bin"))
        data[8:12] = (4096).to_bytes(4, "little")
        self.write("cut.bin", bytes(data))
        self.refused(["cut.bin", *self.key_args("RSA1024"), "-iv", "1", "-ra", "0", "-o", "out.bin"],
                     "lies outside the image")

    def test_refusals_leave_no_file(self):
        _, pub = self.keys.pair("RSA2048")
        _, ecc_pub = self.keys.pair("ECC160r1")
        self.write("empty.bin", b"")
        self.write("bad.hex", "xyz")
        self.write("key.hex", "00" * 16)
        base = ["img.bin", *self.key_args("RSA2048"), "-iv", "1", "-ra", "0", "-o", "out.bin"]
        cases = [
            (["none.bin"] + base[1:], "Inputfile:none.bin is not existed."),
            (base + ["-pubk", "none.pem"], "PubkeyFile:none.pem is not existed."),
            (base + ["-npubk", "none.pem"], "NextPubkeyFile:none.pem is not existed."),
            (base + ["-bid", "ABC"], "Invalid board id:ABC expect in two chars format or null string"),
            (["empty.bin"] + base[1:], "Inputfile:empty.bin is empty."),
            (["img.bin", *self.key_args("RSA2048"), "-ra", "0", "-o", "out.bin"], "Please input the image_version"),
            (["img.bin", *self.key_args("RSA2048"), "-iv", "1", "-o", "out.bin"],
             "Please input the image_run_address"),
            (base + ["-hv", "70000"], "-hv 70000 is larger than 65535."),
            (base[:8] + ["v1"] + base[9:], "-iv v1 is not a number."),
            (base + ["-ent", "SM4_CBC"], "Please input the encrypt_key_file for encrypt_type SM4_CBC."),
            (base + ["-ent", "SM4_CBC", "-enk", "bad.hex"], "EncryptKeyFile:bad.hex holds no key in hexadecimal"),
            (base + ["-ent", "SM4_CBC", "-enk", "none.hex"], "EncryptKeyFile:none.hex is not existed."),
            ([pub, *self.key_args("RSA2048"), "-ent", "SM4_CBC", "-enk", "key.hex", "-o", "out.bin"],
             "A public key file is not encrypted"),
            # The wrong key for the scheme, the wrong public key, a next key that is not of -nss.
            (["img.bin", "-pvk", self.keys.pair("RSA1024")[0], "-ss", "RSA2048", "-ds", "SHA256", "-iv", "1", "-ra", "0",
              "-o", "out.bin"], "holds no RSA2048 private key in PEM."),
            (base + ["-pubk", self.keys.pair("RSA2048", "other")[1]], "image sign error."),
            (base + ["-npubk", ecc_pub, "-nss", "RSA1024"], "holds no RSA1024 public key in PEM."),
            (base + ["-npubk", ecc_pub, "-nss", "RSA4096"], "Signature scheme[RSA4096] is not support."),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                self.refused(args, says)

    def test_the_output_takes_no_key_s_place_but_the_image_s(self):
        for name, key in zip(("k.pem", "pub.pem"), self.keys.pair("RSA2048")):
            self.write(name, open(key, "rb").read())
        self.write("next.pem", open(self.keys.pair("RSA1024", "next")[1], "rb").read())
        self.write("enc.hex", "00" * 16)
        kept = {name: self.read(name) for name in ("img.bin", "k.pem", "pub.pem", "next.pem", "enc.hex")}
        base = ["img.bin", "-pvk", "k.pem", "-pubk", "pub.pem", "-ss", "RSA2048", "-ds", "SHA256", "-iv", "1", "-ra",
                "0", "-npubk", "next.pem", "-nss", "RSA1024", "-nds", "SHA1", "-ent", "SM4_CBC", "-enk", "enc.hex"]
        for out in ("k.pem", "pub.pem", "next.pem", "enc.hex"):
            with self.subTest(out=out):
                r = self.fw("sigx", *base, "-o", out)
                self.assertEqual(r.status, 255, r)
                self.assertIn("%s is an input of this run; write the output to another file." % out, r.text)
                self.assertEqual({name: self.read(name) for name in kept}, kept)
        self.sigx(*base, "-o", "img.bin")
        self.assertEqual(img_header(self.read("img.bin"))["magic"], b"MVRO")

    def test_missing_private_key(self):
        r = self.refused(["img.bin", "-ss", "RSA2048", "-ds", "SHA256", "-iv", "1", "-ra", "0", "-o", "out.bin"],
                         "sigx: missing -pvk <privatekey_file>\nSYNOPSIS\n")
        self.assertNotIn("image sign error.", r.text)
        r = self.refused(["img.bin", "-pvk", "none.pem", "-ss", "RSA2048", "-ds", "SHA256", "-iv", "1", "-ra", "0",
                          "-o", "out.bin"], "PrivatekeyFile:none.pem is not existed.")
        self.assertIn("image sign error.", r.text)

    def test_output_that_cannot_be_written(self):
        args = ["img.bin", *self.key_args("RSA1024"), "-iv", "1", "-ra", "0"]
        r = self.refused(args, "sigx: missing -o <out_file>\nSYNOPSIS\n")
        self.assertNotIn("Please input the out file.", r.text)
        self.refused(args + ["-o", "no/dir/out.bin"], "Can't write no/dir/out.bin.")

    def test_debug_shows_no_key_bytes(self):
        _, pub = self.keys.pair("RSA2048")
        r = self.sigx("img.bin", *self.key_args("RSA2048"), "-pubk", pub, "-iv", "1", "-ra", "0", "-d", "-o",
                      "out.bin")
        self.assertIn("come to image sign...", r.text)
        self.assertIn("HASH(imagecode)", r.text)
        modulus = self.keys.modulus("RSA2048")
        self.assertNotIn(" ".join("%02x" % b for b in modulus[:8]), r.text)
        self.assertNotIn("PRIVATE KEY", r.text)


if __name__ == "__main__":
    main()
