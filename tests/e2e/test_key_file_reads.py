"""Each key file a run names is opened once and looked at at most once, whatever the
run asks of it (is it there, its private key, the public half taken from that, the same
file named for two keys): the runs' file system calls, as strace sees them."""
import os
import re
import shutil
import struct
import subprocess
import unittest

from fwtest import FWTOOL, RUNNER, ToolTest, main

STRACE = shutil.which("strace")
CALLS = "open,openat,stat,lstat,newfstatat,statx,fstat,stat64,lstat64,fstat64,fstatat64"
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)$")
KEYGEN = {
    "RSA2048": ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
    "ECC160r1": ["ecparam", "-name", "secp160r1", "-genkey", "-noout"],
    "SM2": ["genpkey", "-algorithm", "SM2"],
}
CCM = ["-iv", "000102030405060708090a0b", "-aad", "a0a1", "-tlen", "16"]


def config(modulus):
    return """chip: zx7200
mtb_version: 1
diff: { ram_buf: 50, flash_buf: 4, flash_sector: 4096, diff_mode: "010", double_control: 0 }
pkey:
  - { name: root, type: RSA2048, data: %s }
storages:
  - { name: spinor, sector: 4096, size: 0x800000, base_address: 0x10000000 }
partitions:
  - { name: app, address: 0x10000000, size: 0x10000, file: app.bin, verify: true, update: DIFF, key: root, digest: SHA256 }
  - { name: misc, address: 0x10100000, size: 0x100000 }
""" % modulus


@unittest.skipUnless(STRACE, "strace shows the runs' file system calls (make test installs it)")
class KeyFileReads(ToolTest):
    def setUp(self):
        super().setUp()
        if subprocess.run([STRACE, "-o", os.devnull, "true"], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("strace may not trace here")
        for scheme, gen in KEYGEN.items():
            for name in (scheme, scheme + "_other"):
                self.sh("openssl", *gen, "-out", name + ".pem")
                self.sh("openssl", "pkey", "-in", name + ".pem", "-pubout", "-out", name + "_pub.pem")
        self.write("AES_128_CCM.hex", os.urandom(16).hex())
        self.write("enc.hex", os.urandom(16).hex())
        modulus = self.sh("openssl", "rsa", "-in", "RSA2048.pem", "-noout", "-modulus").stdout.decode()
        for name, tail in (("old", b""), ("new", b"changed")):
            image = struct.pack("<I", 0x12345678) + b"ZEVOZEVO" + bytes(range(256)) * 20 + tail
            self.write(name + "/app.bin", image)
            self.write(name + "/config.yaml", config(modulus.strip().split("=")[1]))
            self.assertEqual(self.fw("image", name + ".zip", "-i", name).status, 0)
        self.write("img.bin", os.urandom(3000))

    def calls(self, args):
        """The file system calls of one run: (call, its arguments as strace prints them)."""
        trace = self.path("trace.txt")
        proc = subprocess.run([STRACE, "-f", "-y", "-e", "trace=" + CALLS, "-o", trace] + RUNNER + [FWTOOL] + args,
                              cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        with open(trace) as f:
            lines = [CALL.match(line) for line in f]
        return proc.returncode, [(m.group(1), m.group(2)) for m in lines if m]

    def test_each_key_file_is_opened_once_and_looked_at_at_most_once(self):
        def sign(scheme, digest):
            return ["-spk", scheme + ".pem", "-dt", digest, "-st", scheme]

        cases = [
            # run, its key files, its status
            (["image", "old.zip", "-kn", "root"] + sign("RSA2048", "SHA256"), ["RSA2048.pem"], 0),
            # loaded under def_otp, then refused: app's key root has no private key in the run
            (["image", "old.zip", "-hv", "1"] + sign("ECC160r1", "SHA1"), ["ECC160r1.pem"], 255),
            (["image", "old.zip", "-hv", "1"] + sign("SM2", "SM3"), ["SM2.pem"], 255),
            (["image", "old.zip", "-spk", "AES_128_CCM.hex", "-dt", "SHA256", "-st", "AES_128_CCM"] + CCM,
             ["AES_128_CCM.hex"], 255),
            (["sig", "img.bin", "-s", "RSA2048.pem", "-v", "RSA2048_pub.pem", "-ss", "RSA2048", "-ds", "SHA256",
              "-hv", "1", "-iver", "1", "-ra", "0x1000", "-prvk0", "RSA2048_other.pem", "-pubk0",
              "RSA2048_other_pub.pem", "-ss0", "RSA2048", "-ds0", "SHA256", "-ent", "AES_128_CBC", "-enk", "enc.hex",
              "-o", "sig1.bin"],
             ["RSA2048.pem", "RSA2048_pub.pem", "RSA2048_other.pem", "RSA2048_other_pub.pem", "enc.hex"], 0),
            # one key file as image key and as root key
            (["sig", "img.bin", "-s", "ECC160r1.pem", "-v", "ECC160r1_pub.pem", "-ss", "ECC160r1", "-ds", "SHA1",
              "-hv", "1", "-iver", "1", "-ra", "0", "-prvk0", "ECC160r1.pem", "-pubk0", "ECC160r1_pub.pem", "-ss0",
              "ECC160r1", "-ds0", "SHA1", "-o", "sig2.bin"],
             ["ECC160r1.pem", "ECC160r1_pub.pem"], 0),
            (["sigx", "img.bin", "-pvk", "SM2.pem", "-pubk", "SM2_pub.pem", "-ss", "SM2", "-ds", "SM3", "-iv", "1",
              "-ra", "0", "-npubk", "SM2_other_pub.pem", "-nss", "SM2", "-nds", "SM3", "-ent", "SM4_CBC", "-enk",
              "enc.hex", "-o", "sigx.bin"],
             ["SM2.pem", "SM2_pub.pem", "SM2_other_pub.pem", "enc.hex"], 0),
            (["pack", "-i", "img.bin", "old/app.bin", "-o", "pack.bin", "-hv", "2"] + sign("ECC160r1", "SHA1"),
             ["ECC160r1.pem"], 0),
            (["diff", "-f", "old.zip", "new.zip", "-v", "1.0.1", "-o", "fota.bin"] + sign("SM2", "SM3"),
             ["SM2.pem"], 0),
        ]
        for args, keys, status in cases:
            with self.subTest(run=" ".join(args)):
                rc, calls = self.calls(args)
                self.assertEqual(rc, status, calls)
                for key in keys:
                    named = '"%s"' % key
                    # fstat and its kin name the file by its descriptor, which strace -y shows
                    # with the path it leads to.
                    held = "/%s>" % key
                    opens = [c for c in calls if c[0] in ("open", "openat") and named in c[1]]
                    looks = [c for c in calls
                             if c[0] not in ("open", "openat") and (named in c[1] or c[1].split(",")[0].endswith(held))]
                    self.assertEqual(len(opens), 1, (key, opens))
                    self.assertLessEqual(len(looks), 1, (key, looks))


if __name__ == "__main__":
    main()
