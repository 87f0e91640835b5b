"""The key command against the openssl program's view of the same keys."""
import os

from fwtest import ToolTest, main


class KeyCommand(ToolTest):
    def setUp(self):
        super().setUp()
        ssl = lambda *args: self.sh("openssl", *args)
        ssl("genrsa", "-out", "rsa1024.pem", "1024")
        ssl("rsa", "-in", "rsa1024.pem", "-pubout", "-out", "rsa1024_pub.pem")
        ssl("genrsa", "-out", "rsa2048.pem", "2048")
        ssl("rsa", "-in", "rsa2048.pem", "-pubout", "-out", "rsa2048_pub.pem")
        ssl("ecparam", "-name", "secp160r1", "-genkey", "-noout", "-out", "ec160.pem")
        ssl("ec", "-in", "ec160.pem", "-pubout", "-out", "ec160_pub.pem")
        ssl("ec", "-in", "ec160.pem", "-pubout", "-conv_form", "compressed", "-out", "ec160_pub_c.pem")
        ssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "p256.pem")
        ssl("pkey", "-in", "p256.pem", "-pubout", "-out", "p256_pub.pem")

    def modulus(self, pub):
        out = self.sh("openssl", "rsa", "-pubin", "-in", pub, "-modulus", "-noout").stdout.decode()
        return out.strip().split("=", 1)[1]

    @staticmethod
    def dump(modulus):
        """The modulus as the tool prints it: "0x%02x, " items, 16 to a line."""
        return "".join(("\n" if i % 16 == 0 else "") + "0x%02x, " % b for i, b in enumerate(modulus)) + "\n"

    def point(self, pub, size):
        der = self.sh("openssl", "ec", "-pubin", "-in", pub, "-outform", "DER").stdout
        return der[-size:]

    def test_rsa_text_file(self):
        r = self.fw("key", "-t", "RSA1024", "-k", "rsa1024_pub.pem", "-o", "n.txt")
        self.assertEqual(r.status, 0, r)
        n = self.modulus("rsa1024_pub.pem")
        self.assertEqual(self.read("n.txt"), ("N = %s\r\nE = 010001\r\n" % n).encode())
        self.assertEqual(r.out, self.dump(bytes.fromhex(n)))

    def test_rsa_binary_file(self):
        for args in (["-t", "RSA2048", "-k", "rsa2048_pub.pem", "-o", "n.bin", "-b"],
                     ["--bin", "--out", "n.bin", "--key", "rsa2048_pub.pem", "--type", "RSA2048"]):
            with self.subTest(args=args):
                r = self.fw("key", *args)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(self.read("n.bin"), bytes.fromhex(self.modulus("rsa2048_pub.pem")))
                os.remove(self.path("n.bin"))

    def test_debug_dumps_the_modulus_once(self):
        r = self.fw("key", "-t", "RSA1024", "-k", "rsa1024_pub.pem", "-o", "n.bin", "-b", "-d")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, self.dump(bytes.fromhex(self.modulus("rsa1024_pub.pem"))))

    def test_ec_points(self):
        cases = [("ECC160r1", "ec160_pub.pem", "ec160_pub.pem", 40, []),
                 ("ECC160r1", "ec160_pub_c.pem", "ec160_pub.pem", 40, ["-b"]),
                 ("ECC256", "p256_pub.pem", "p256_pub.pem", 64, [])]
        for key_type, pem, reference, size, extra in cases:
            with self.subTest(pem=pem):
                r = self.fw("key", "-t", key_type, "-k", pem, "-o", "point.bin", *extra)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(self.read("point.bin"), self.point(reference, size))

    def test_failures_leave_no_output(self):
        self.write("empty.pem", b"")
        with open(self.path("ec160_pub.pem")) as f:
            pem = f.read()
        self.write("truncated.pem", pem[: len(pem) // 2])
        self.write("garbage.pem", os.urandom(4096))
        # A key file over 8 KiB: the public key with text after it.
        for name in ("rsa1024_pub.pem", "ec160_pub.pem"):
            self.write("huge_" + name, self.read(name) + b"\n" * 8192)
        huge = "Key file huge_%s is too large, a key file holds at most 8192 bytes."
        cases = [
            (["-t", "RSA1024", "-k", "huge_rsa1024_pub.pem"], huge % "rsa1024_pub.pem"),
            (["-t", "RSA1024", "-k", "huge_rsa1024_pub.pem", "-b"], huge % "rsa1024_pub.pem"),
            (["-t", "ECC160r1", "-k", "huge_ec160_pub.pem"], huge % "ec160_pub.pem"),
            (["-t", "ECC160r1", "-k", "missing.pem"], "Cound not find missing.pem file!"),
            (["-t", "RSA1024", "-k", "missing.pem"], "Could not find missing.pem file!"),
            (["-t", "ECC160r1", "-k", "rsa1024_pub.pem"], "rsa1024_pub.pem is not a PEM EC public key"),
            (["-t", "RSA2048", "-k", "ec160_pub.pem"], "ec160_pub.pem is not a PEM RSA public key"),
            (["-t", "ECC160r1", "-k", "ec160.pem"], "ec160.pem is not a PEM EC public key"),
            (["-t", "ECC160r1", "-k", "empty.pem"], "empty.pem is not a PEM EC public key"),
            (["-t", "ECC160r1", "-k", "truncated.pem"], "truncated.pem is not a PEM EC public key"),
            (["-t", "RSA1024", "-k", "garbage.pem", "-b"], "garbage.pem is not a PEM RSA public key"),
            (["-t", "RSA2048", "-k", "rsa1024_pub.pem"], "rsa1024_pub.pem holds a key of 128 bytes, the key type needs 256 bytes"),
            (["-t", "ECC160r1", "-k", "p256_pub.pem"], "p256_pub.pem holds a key of 64 bytes, the key type needs 40 bytes"),
            (["-t", "ECC256", "-k", "ec160_pub.pem"], "ec160_pub.pem holds a key of 40 bytes, the key type needs 64 bytes"),
            (["-t", "SM2", "-k", "ec160_pub.pem"], "[SM2] not support yet!"),
            (["-t", "rsa1024", "-k", "rsa1024_pub.pem"], "[rsa1024] not support yet!"),
        ]
        before = sorted(os.listdir(self.tmp))
        for args, message in cases:
            with self.subTest(args=args):
                r = self.fw("key", *(args + ["-o", "out.bin"]))
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertTrue(r.text.endswith("failed!\n"), r.text)
                self.assertEqual(sorted(os.listdir(self.tmp)), before)

    def test_the_key_never_takes_its_source_s_place(self):
        pem = self.read("rsa1024_pub.pem")
        os.symlink("rsa1024_pub.pem", self.path("link.pem"))
        for args, message in (
                (["-k", "rsa1024_pub.pem", "-o", "rsa1024_pub.pem"], "rsa1024_pub.pem is an input of this run;"),
                (["-k", "rsa1024_pub.pem", "-o", "link.pem", "-b"], "The output link.pem is the input rsa1024_pub.pem;"),
        ):
            with self.subTest(args=args):
                r = self.fw("key", "-t", "RSA1024", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertTrue(r.text.endswith("failed!\n"), r.text)
                self.assertEqual(self.read("rsa1024_pub.pem"), pem)

    def test_failure_keeps_an_existing_output(self):
        self.write("out.bin", b"previous")
        r = self.fw("key", "-t", "ECC160r1", "-k", "rsa2048_pub.pem", "-o", "out.bin")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(self.read("out.bin"), b"previous")

    def test_parse_errors_print_the_manual_and_stop(self):
        # A surplus or repeated argument stops even a conversion that has all it needs:
        # the run ends with 255 and converts nothing.
        cases = [(["-t", "ECC160r1", "-k", "ec160_pub.pem"], "missing -o <out file>"),
                 (["-t", "ECC160r1", "-k", "ec160_pub.pem", "-o", "a.bin", "-x"], 'unknown option "-x"'),
                 (["-t", "RSA1024", "-t", "RSA2048", "-k", "rsa1024_pub.pem", "-o", "a.bin"],
                  "-t given more than once")]
        for args, why in cases:
            with self.subTest(args=args):
                r = self.fw("key", *args)
                self.assertTrue(r.out.startswith("key: %s\nSYNOPSIS\n" % why), r)
                self.assertIn("key -t <key type> -k <pubkey file> -o <out file> [-b] [-d]", r.out)
                self.assertIn("\nOPTIONS\n        -t, --type <key type>\n", r.out)
                self.assertEqual(r.status, 255, r)
                self.assertFalse(os.path.exists(self.path("a.bin")))

if __name__ == "__main__":
    main()
