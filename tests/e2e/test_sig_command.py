"""The sig command: the trust-boot block and the version-1 signed image of a
standalone file, read back by an independent parser, every signature checked by
openssl, encrypted bodies decrypted by openssl, and refusals that leave no file."""
import hashlib
import os

from fwtest import main
from signed_images import (DEV_EMMC_FLASH, DEV_SPI_FLASH, DEV_SRAM, DIGEST_IDS, SCHEMES, SIGNATURE_IDS, SigningTest,
                           img_header, small_header, trust_boot_block)


def digest_of(digest, data):
    return hashlib.new("sm3" if digest == "SM3" else digest.lower(), data).digest()


class SigCommand(SigningTest):
    def ok(self, *args):
        r = self.fw("sig", *args)
        self.assertEqual(r.status, 0, r)
        return r

    def refused(self, args, says, out="out.bin"):
        r = self.fw("sig", *args)
        self.assertEqual(r.status, 255, r)
        self.assertIn(says, r.text)
        self.assertFalse(os.path.exists(self.path(out)), r)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".") or "tmp" in n], [], "left behind")
        return r

    def test_trust_boot_block_of_every_scheme(self):
        for scheme, (digest, _, sig_len) in SCHEMES.items():
            with self.subTest(scheme=scheme):
                priv, pub = self.keys.pair(scheme)
                self.ok("img.bin", "-s", priv, "-v", pub, "-ds", digest, "-ss", scheme, "-n", "bootloader", "-o",
                        "out.bin")
                block = self.read("out.bin")
                self.assertEqual(len(block), 64 + sig_len)
                f = trust_boot_block(block)
                self.assertEqual((f["magic"], f["version"], f["flag"], f["scn_count"]), (b"TrBt", 4, 0, 1))
                self.assertEqual((f["digest_sch"], f["signature_sch"]), (DIGEST_IDS[digest], SIGNATURE_IDS[scheme]))
                self.assertEqual((f["size"], f["section_size"]), (64 + sig_len, 48 + sig_len))
                self.assertEqual((f["father_type"], f["son_type"], f["index"]), (0, 0, 0))
                self.assertEqual(f["name"], b"bootload")
                self.assertEqual((f["dev_type"], f["offset"], f["run_dev_type"], f["run_offset"]),
                                 (DEV_SPI_FLASH, 0, DEV_SPI_FLASH, 0))
                self.assertEqual(f["image_size"], 1000)
                self.signs(scheme, pub, block[:64] + digest_of(digest, self.image), block[64:], digest)

    def test_trust_boot_block_devices_and_offsets(self):
        priv, pub = self.keys.pair("RSA1024")
        self.ok("img.bin", "-s", priv, "-ds", "SHA1", "-ss", "RSA1024", "-n", "app", "-t", "SRAM", "-a", "0x1000",
                "-tr", "eMMC_Flash", "-ar", "4096", "-o", "out.bin")
        f = trust_boot_block(self.read("out.bin"))
        self.assertEqual((f["dev_type"], f["offset"], f["run_dev_type"], f["run_offset"]),
                         (DEV_SRAM, 0x1000, DEV_EMMC_FLASH, 4096))
        self.assertEqual(f["name"], b"app\0\0\0\0\0")

    def test_version_1_image(self):
        priv, pub = self.keys.pair("RSA2048")
        self.ok("img.bin", "-s", priv, "-v", pub, "-ds", "SHA256", "-ss", "RSA2048", "-hv", "1", "-iver", "2", "-ra",
                "4096", "-o", "out.bin")
        out = self.read("out.bin")
        h = img_header(out)
        self.assertEqual(h["magic"], b"MVRO")
        self.assertEqual((h["head_version"], h["image_version"], h["run_address"]), (1, 2, 4096))
        self.assertEqual((h["image_offset"], h["image_size"], h["flags"]), (320, 1024, 1))
        self.assertEqual((h["digest_type"], h["signature_type"], h["encryption_type"]), (4, 2, 0))
        self.assertEqual(h["first_word"], int.from_bytes(self.image[:4], "little"))
        self.assertEqual(h["byte_sum"], sum(self.image) % 2**32)
        self.assertEqual(len(out), 320 + 1024 + 256)
        self.assertEqual(out[320:1320], self.image)
        self.signs("RSA2048", pub, out[:64], out[64:320])
        self.signs("RSA2048", pub, out[320:1344], out[1344:])

    def test_version_1_unsigned_without_key(self):
        self.ok("img.bin", "-hv", "1", "-iver", "0x10", "-ra", "0", "-o", "out.bin")
        out = self.read("out.bin")
        h = img_header(out)
        self.assertEqual((h["flags"], h["image_offset"], h["image_version"], len(out)), (0, 64, 16, 64 + 1024))

    def test_version_1_root_key_and_second_key_block(self):
        priv, pub = self.keys.pair("ECC160r1")
        root_priv, root_pub = self.keys.pair("RSA1024", "root")
        self.ok("img.bin", "-s", priv, "-v", pub, "-ds", "SHA256", "-ss", "ECC160r1", "-hv", "1", "-iver", "1",
                "-ra", "0", "-prvk0", root_priv, "-pubk0", root_pub, "-ds0", "SHA1", "-ss0", "RSA1024", "-ark", "-o",
                "out.bin")
        out = self.read("out.bin")
        self.assertEqual(out[64:192], self.keys.modulus("RSA1024", "root"))
        s = small_header(out, 192)
        self.assertEqual((s["magic"], s["version"], s["digest_type"], s["signature_type"]), (b"PKBI", 1, 4, 4))
        self.signs("RSA1024", root_pub, out[192:720], out[720:848])
        h = img_header(out)
        self.assertEqual(h["image_offset"], 896)  # 848 + 40, aligned to 64
        self.signs("ECC160r1", pub, out[:64], out[848:888])
        self.signs("ECC160r1", pub, out[896:1920], out[1920:])

    def test_version_1_encrypted_body(self):
        priv, pub = self.keys.pair("SM2")
        for cipher, openssl_cipher, key in (("AES_128_CBC", "aes-128-cbc", os.urandom(16)),
                                            ("SM4_CBC", "sm4-cbc", os.urandom(16)),
                                            ("AES_256_ECB", "aes-256-ecb", os.urandom(32))):
            with self.subTest(cipher=cipher):
                self.write("key.hex", key.hex())
                self.ok("img.bin", "-s", priv, "-v", pub, "-ds", "SM3", "-ss", "SM2", "-hv", "1", "-iver", "1", "-ra",
                        "0", "-ent", cipher, "-enk", "key.hex", "-o", "out.bin")
                out = self.read("out.bin")
                h = img_header(out)
                self.assertEqual(h["flags"], 3)
                body = out[h["image_offset"]:h["image_offset"] + h["image_size"]]
                self.assertEqual(self.decrypted(body, openssl_cipher, key), self.image + bytes(24))
                self.signs("SM2", pub, body, out[h["image_offset"] + h["image_size"]:])

    def test_key_file_with_white_space_behind_the_key(self):
        priv, pub = self.keys.pair("RSA1024")
        for name, key in self.hex_key_files():
            with self.subTest(key_file=name):
                self.ok("img.bin", "-s", priv, "-v", pub, "-ds", "SHA1", "-ss", "RSA1024", "-hv", "1", "-iver", "1",
                        "-ra", "0", "-ent", "SM4_CBC", "-enk", name, "-o", "out.bin")
                out = self.read("out.bin")
                h = img_header(out)
                self.assertEqual((h["flags"], h["encryption_type"], h["image_offset"], h["image_size"]),
                                 (3, 20, 192, 1024))
                self.assertEqual(self.decrypted(out[192:1216], "sm4-cbc", key), self.image + bytes(24))
                self.signs("RSA1024", pub, out[192:1216], out[1216:])

    def test_encrypted_image_is_not_encrypted_again(self):
        priv, _ = self.keys.pair("RSA1024")
        self.write("k16.hex", os.urandom(16).hex())
        self.write("k32.hex", os.urandom(32).hex())
        v1 = ["-s", priv, "-ds", "SHA1", "-ss", "RSA1024", "-hv", "1", "-iver", "1", "-ra", "0"]
        self.ok("img.bin", *v1, "-ent", "AES_128_ECB", "-enk", "k16.hex", "-o", "enc.bin")
        for cipher, key in (("AES_256_ECB", "k32.hex"), ("AES_128_ECB", "k16.hex")):
            with self.subTest(cipher=cipher):
                r = self.refused(["enc.bin", *v1, "-ent", cipher, "-enk", key, "-o", "out.bin"],
                                 "enc.bin is encrypted already")
                self.assertNotIn("image sign error.", r.text)

    def test_refusals_leave_no_file(self):
        priv, pub = self.keys.pair("RSA2048")
        small_priv, _ = self.keys.pair("RSA1024")
        self.write("bad.hex", "not hexadecimal")
        self.write("key.hex", "00" * 16)
        v1 = ["img.bin", "-s", priv, "-ds", "SHA256", "-ss", "RSA2048", "-hv", "1", "-iver", "1", "-ra", "0", "-o",
              "out.bin"]
        cases = [
            ([], "sig: missing <image_file>; missing -o <out file>\nSYNOPSIS\n"),
            (["none.bin", "-o", "out.bin"], "ImageFile:none.bin is not existed."),
            (["img.bin", "-s", priv, "-ss", "RSA2048", "-o", "out.bin"],
             "Please input signature_scheme and digest_scheme for image code."),
            (["img.bin", "-prvk0", priv, "-o", "out.bin"], "There is no root_pubkey_file_path."),
            (["img.bin", "-prvk0", priv, "-pubk0", pub, "-ss0", "RSA2048", "-o", "out.bin"],
             "Please input signature_scheme0 and digest_scheme0 for 2nd pubkey."),
            (["img.bin", "-hv", "1", "-ra", "0", "-o", "out.bin"], "Please input the image_version"),
            (["img.bin", "-hv", "1", "-iver", "1", "-o", "out.bin"], "Please input the image_run_address"),
            (["img.bin", "-s", "none.pem", "-ds", "SHA256", "-ss", "RSA2048", "-hv", "1", "-iver", "1", "-ra", "0",
              "-o", "out.bin"], "File:none.pem is not existed."),
            (["img.bin", "-s", small_priv, "-ds", "SHA256", "-ss", "RSA2048", "-o", "out.bin"],
             "holds no RSA2048 private key in PEM."),
            (v1[:8] + ["1x"] + v1[9:], "-hv 1x is not a number."),
            (v1[:10] + ["65536"] + v1[11:], "-iver 65536 is larger than 65535."),
            (v1[:12] + ["zero"] + v1[13:], "-ra zero is not a number."),
            (["img.bin", "-s", priv, "-ds", "SHA256", "-ss", "RSA2048", "-a", "0x100000000", "-o", "out.bin"],
             "-a 0x100000000 is larger than 4294967295."),
            (["img.bin", "-s", priv, "-ds", "SHA256", "-ss", "RSA2048", "-t", "Floppy", "-o", "out.bin"],
             "-t Floppy is not a device type."),
            (v1 + ["-ark"], "image sign error."),
            (v1 + ["-ent", "AES_128_CBC"], "Please input the encrypt_key_file for encrypt_type AES_128_CBC."),
            (v1 + ["-enk", "key.hex"], "Please input the encrypt_type for encrypt_key_file key.hex."),
            (v1 + ["-ent", "AES_128_CBC", "-enk", "none.hex"], "EncryptKeyFile:none.hex is not existed."),
            (v1 + ["-ent", "AES_128_CBC", "-enk", "bad.hex"], "EncryptKeyFile:bad.hex holds no key in hexadecimal"),
            (v1 + ["-ent", "AES_128_CCM", "-enk", "key.hex"], "Encrypt type[AES_128_CCM] is not support."),
            (["img.bin", "-s", priv, "-ds", "SHA-256", "-ss", "RSA2048", "-o", "out.bin"],
             "Please input valid digest_scheme."),
            (["img.bin", "-ds", "SHA256", "-ss", "RSA2048", "-o", "out.bin"], "image sign error."),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                self.refused(args, says)

    def test_the_output_takes_no_input_s_place_but_the_image_s_when_signed(self):
        for name, key in zip(("k.pem", "pub.pem"), self.keys.pair("RSA2048")):
            self.write(name, open(key, "rb").read())
        self.write("enc.hex", "00" * 16)
        kept = {name: self.read(name) for name in ("img.bin", "k.pem", "pub.pem", "enc.hex")}
        key = ["-s", "k.pem", "-v", "pub.pem", "-ds", "SHA256", "-ss", "RSA2048"]
        v1 = key + ["-hv", "1", "-iver", "1", "-ra", "0"]
        for args, says in (
                (key + ["-o", "img.bin"], "img.bin is an input of this run; write the output to another file."),
                (key + ["-o", "./img.bin"], "The output ./img.bin is the input img.bin;"),
                (v1 + ["-o", "k.pem"], "k.pem is an input of this run;"),
                (v1 + ["-o", "pub.pem"], "pub.pem is an input of this run;"),
                (v1 + ["-ent", "AES_128_CBC", "-enk", "enc.hex", "-o", "enc.hex"], "enc.hex is an input of this run;"),
                (key + ["-prvk0", "k.pem", "-pubk0", "pub.pem", "-ds0", "SHA256", "-ss0", "RSA2048", "-hv", "1",
                        "-iver", "1", "-ra", "0", "-o", "k.pem"], "k.pem is an input of this run;"),
        ):
            with self.subTest(args=args):
                r = self.fw("sig", "img.bin", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(says, r.text)
                self.assertEqual({name: self.read(name) for name in kept}, kept)
        # The signed image may take its source's place.
        self.ok("img.bin", *v1, "-o", "img.bin")
        out = self.read("img.bin")
        self.assertEqual((img_header(out)["magic"], out[320:1320]), (b"MVRO", self.image))

    def test_output_that_cannot_be_written(self):
        priv, _ = self.keys.pair("RSA1024")
        args = ["img.bin", "-s", priv, "-ds", "SHA1", "-ss", "RSA1024", "-o"]
        self.refused(args + ["no/such/dir/out.bin"], "Can't write no/such/dir/out.bin.")
        r = self.refused(args[:-1], "sig: missing -o <out file>\nSYNOPSIS\n")
        self.assertNotIn("Please input the out file.", r.text)
        # A file the run could not replace stays as it was.
        self.write("out.bin", b"old")
        r = self.fw("sig", *args[:-2], "-ss", "RSA2048", "-o", "out.bin")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(self.read("out.bin"), b"old")

    def test_debug_shows_no_key_bytes(self):
        priv, pub = self.keys.pair("RSA1024")
        r = self.ok("img.bin", "-s", priv, "-v", pub, "-ds", "SHA1", "-ss", "RSA1024", "-hv", "1", "-iver", "1",
                    "-ra", "0", "-o", "out.bin", "-d")
        self.assertIn("come to image sign...", r.text)
        with open(priv) as f:
            pem_line = f.read().splitlines()[1]
        self.assertNotIn(pem_line, r.text)
        self.assertNotIn("PRIVATE KEY", r.text)


if __name__ == "__main__":
    main()
