"""The debug command's file cipher against openssl's AES-256-ECB without padding."""
import os

from fwtest import ToolTest, main

PASSWORD = "0123456789abcdefghijklmnopqrstuv"
DEFAULT_KEY_LINE = "No password given: using the built-in file cipher key (setting file-cipher.key).\n"


def padded(data):
    return data + bytes(-len(data) % 16)


class DebugCommand(ToolTest):
    def setUp(self):
        super().setUp()
        self.key = os.urandom(32)
        self.write("cipher.key", self.key.hex() + "\n")
        self.env = {"FWTOOL_FILE_CIPHER_KEY_FILE": self.path("cipher.key")}

    def openssl(self, direction, key, src, dst):
        self.sh("openssl", "enc", direction, "-aes-256-ecb", "-nopad", "-K", key.hex(), "-in", src, "-out", dst)

    def test_openssl_decrypts_what_debug_encrypts(self):
        for length in (0, 1, 16, 17, 100):
            for args, key, note in ((["-p", PASSWORD], PASSWORD.encode(), ""), ([], self.key, DEFAULT_KEY_LINE)):
                with self.subTest(length=length, password=bool(args)):
                    data = os.urandom(length)
                    self.write("plain.bin", data)
                    r = self.fw("debug", "-e", "plain.bin", "enc.bin", *args, env=self.env)
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(r.text, "%sre_count=%d\n" % (note, len(padded(data)) // 16))
                    self.assertNotIn(PASSWORD, r.out)
                    self.assertEqual(len(self.read("enc.bin")), len(padded(data)))
                    self.openssl("-d", key, "enc.bin", "ref.bin")
                    self.assertEqual(self.read("ref.bin"), padded(data))

    def test_debug_decrypts_what_openssl_encrypts(self):
        data = padded(os.urandom(50))
        self.write("padded.bin", data)
        for args, key in ((["--password", PASSWORD], PASSWORD.encode()), ([], self.key)):
            with self.subTest(password=bool(args)):
                self.openssl("-e", key, "padded.bin", "enc.bin")
                r = self.fw("debug", "enc.bin", "dec.bin", "--decrypt", *args, env=self.env)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(self.read("dec.bin"), data)

    def test_shipped_key_round_trip(self):
        data = os.urandom(33)
        self.write("plain.bin", data)
        self.assertEqual(self.fw("debug", "-e", "plain.bin", "enc.bin").status, 0)
        self.assertNotEqual(self.read("enc.bin")[:33], data)
        r = self.fw("debug", "-d", "enc.bin", "dec.bin")
        self.assertEqual(r.status, 0, r)
        self.assertIn(DEFAULT_KEY_LINE, r.text)
        self.assertEqual(self.read("dec.bin"), padded(data))

    def test_refusals_write_nothing(self):
        self.write("plain.bin", b"data")
        self.write("kept.bin", b"old output")
        bad_key = self.write("bad.key", "00" * 31)
        cases = [
            # Two modes conflict: neither runs.
            (["-e", "-d", "plain.bin", "out.bin"], "SYNOPSIS", "out.bin", {}),
            (["plain.bin", "out.bin"], "SYNOPSIS", "out.bin", {}),
            (["-e", "plain.bin", "kept.bin", "-p", "short"], "Password length is wrong,must be 32 bytes.", "kept.bin", {}),
            (["-d", "plain.bin", "kept.bin", "-p", PASSWORD + "x"], "Password length is wrong,must be 32 bytes.",
             "kept.bin", {}),
            (["-e", "missing.bin", "kept.bin"], "There is no input file [missing.bin].", "kept.bin", {}),
            (["-e", "plain.bin", "kept.bin"], "setting file-cipher.key must hold 32 bytes", "kept.bin",
             {"FWTOOL_FILE_CIPHER_KEY_FILE": bad_key}),
            (["-e", "plain.bin", "no/dir/out.bin"], "Encryption failed.", "no", {}),
        ]
        for args, message, output, env in cases:
            with self.subTest(args=args):
                r = self.fw("debug", *args, env=env)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                if output == "kept.bin":
                    self.assertEqual(self.read("kept.bin"), b"old output")
                else:
                    self.assertFalse(os.path.exists(self.path(output)))
        self.assertEqual(sorted(os.listdir(self.tmp)), ["bad.key", "cipher.key", "kept.bin", "plain.bin"])


if __name__ == "__main__":
    main()
