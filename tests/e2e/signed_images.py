"""What the tests of the standalone signing commands share: keys made by openssl once
per test file, signatures checked by openssl, and an independent reader of the
signed-image header, the small header and the trust-boot block."""
import os
import shutil
import struct
import subprocess
import tempfile

from fwtest import ToolTest

# scheme: (digest, openssl key generation, signature length)
SCHEMES = {
    "RSA1024": ("SHA1", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"], 128),
    "RSA2048": ("SHA256", ["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"], 256),
    "ECC160r1": ("SHA256", ["ecparam", "-name", "secp160r1", "-genkey", "-noout"], 40),
    "SM2": ("SM3", ["genpkey", "-algorithm", "SM2"], 64),
}
DEV_SPI_FLASH = 18
DEV_SRAM = 2
DEV_EMMC_FLASH = 21
DIGEST_IDS = {"SHA1": 1, "MD5": 2, "SHA224": 3, "SHA256": 4, "SHA384": 5, "SHA512": 6, "SM3": 7}
SIGNATURE_IDS = {"RSA1024": 1, "RSA2048": 2, "ECC160r1": 4, "SM2": 5}


def openssl(*args, cwd=None):
    proc = subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (" ".join(args), proc.stderr.decode()))
    return proc.stdout


class KeyRing:
    """Key pairs made on first use and kept for the test file: (private PEM, public PEM)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="fwtool_keys_")
        self.made = {}

    def close(self):
        shutil.rmtree(self.dir, True)

    def pair(self, scheme, name="key"):
        tag = "%s_%s" % (scheme, name)
        if tag not in self.made:
            priv = os.path.join(self.dir, tag + "_priv.pem")
            pub = os.path.join(self.dir, tag + "_pub.pem")
            openssl(*SCHEMES[scheme][1], "-out", priv)
            openssl("pkey", "-in", priv, "-pubout", "-out", pub)
            self.made[tag] = (priv, pub)
        return self.made[tag]

    def modulus(self, scheme, name="key"):
        text = openssl("rsa", "-pubin", "-in", self.pair(scheme, name)[1], "-noout", "-modulus").decode()
        return bytes.fromhex(text.strip().split("=")[1])


def der_signature(raw):
    """DER form of a raw r||s signature, as openssl verifies it."""
    def integer(v):
        v = v.lstrip(b"\0") or b"\0"
        if v[0] & 0x80:
            v = b"\0" + v
        return b"\x02" + bytes([len(v)]) + v
    half = len(raw) // 2
    body = integer(raw[:half]) + integer(raw[half:])
    return b"\x30" + bytes([len(body)]) + body


def verifies(scheme, digest, pub, data, sig, scratch):
    """True when openssl accepts `sig` over `data` under the public key file `pub`."""
    data_file = os.path.join(scratch, "verify_data.bin")
    sig_file = os.path.join(scratch, "verify_sig.bin")
    with open(data_file, "wb") as f:
        f.write(data)
    with open(sig_file, "wb") as f:
        f.write(sig if scheme.startswith("RSA") else der_signature(sig))
    if scheme == "SM2":
        cmd = ["pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-digest", "sm3", "-pkeyopt",
               "distid:1234567812345678", "-in", data_file, "-sigfile", sig_file]
    else:
        cmd = ["dgst", "-" + digest.lower(), "-verify", pub, "-signature", sig_file, data_file]
    return subprocess.run(["openssl"] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode == 0


HEADER = struct.Struct("<I4sIHHIQHBBIHH24s")
HEADER_FIELDS = ("first_word", "magic", "image_size", "head_version", "image_version", "byte_sum", "run_address",
                 "image_offset", "digest_type", "signature_type", "flags", "encryption_type", "board_id", "reserved")


def img_header(data):
    """The 64-byte signed-image header as a dict."""
    return dict(zip(HEADER_FIELDS, HEADER.unpack_from(data, 0)))


def small_header(data, at):
    magic, version, digest, signature, reserved = struct.unpack_from("<4sHBB8s", data, at)
    return {"magic": magic, "version": version, "digest_type": digest, "signature_type": signature,
            "reserved": reserved}


def v2_image(data, slot, public_len=0):
    """A version-2 signed image in image mode taken apart by its layout: the header, the
    header signature in a slot of `slot` bytes at 64, the public key of `public_len`
    bytes behind it, the body at the header's image_offset, the body signature behind
    the body. Raises ValueError unless image_offset is 2048 (or 1408 before a next-key
    block), the body is whole 128-byte blocks and every byte between the public key
    and the body is zero."""
    h = img_header(data)
    if h["magic"] != b"MVRO":
        raise ValueError("magic %r" % h["magic"])
    offset, size = h["image_offset"], h["image_size"]
    if offset != 2048 and not (offset == 1408 and small_header(data, 1408)["magic"] == b"PKBI"):
        raise ValueError("image_offset %d" % offset)
    if size % 128 or offset + size > len(data):
        raise ValueError("body of %d bytes at %d in %d bytes" % (size, offset, len(data)))
    key_end = 64 + slot + public_len
    if data[key_end:offset] != bytes(offset - key_end):
        raise ValueError("bytes between %d and %d are not zero" % (key_end, offset))
    return {"header": h, "header_signature": data[64:64 + slot], "public_key": data[64 + slot:key_end],
            "body": data[offset:offset + size], "body_signature": data[offset + size:]}


TRUST_BOOT = struct.Struct("<4sHHHHHHBBHI8sIHBBIHBBI12s")
TRUST_BOOT_FIELDS = ("magic", "version", "flag", "scn_count", "digest_sch", "signature_sch", "size", "father_type",
                     "son_type", "index", "section_size", "name", "run_offset", "reserved1", "run_dev_type",
                     "reserved2", "offset", "reserved3", "dev_type", "reserved4", "image_size", "reserved5")


def trust_boot_block(data):
    """The 64 bytes of head and section of a trust-boot block as a dict."""
    return dict(zip(TRUST_BOOT_FIELDS, TRUST_BOOT.unpack_from(data, 0)))


class SigningTest(ToolTest):
    """A test of a standalone signing command: keys made once per test class, a
    1000-byte image "img.bin" in each test's scratch directory."""

    @classmethod
    def setUpClass(cls):
        cls.keys = KeyRing()

    @classmethod
    def tearDownClass(cls):
        cls.keys.close()

    def setUp(self):
        super().setUp()
        self.image = os.urandom(1000)
        self.write("img.bin", self.image)

    def decrypted(self, body, openssl_cipher, key):
        """`body` decrypted by openssl (CBC with a zero IV, no padding)."""
        self.write("body.bin", body)
        iv = ["-iv", "00" * 16] if "cbc" in openssl_cipher else []
        self.sh("openssl", "enc", "-d", "-" + openssl_cipher, "-nopad", "-K", key.hex(), *iv, "-in", "body.bin",
                "-out", "plain.bin")
        return self.read("plain.bin")

    def hex_key_files(self):
        """Files of 16-byte keys as people write them: by `openssl rand -hex 16 >k.hex`,
        by echo, with a CR LF, with blanks behind; (file name, key) pairs."""
        texts = [("openssl.hex", self.sh("openssl", "rand", "-hex", "16").stdout),
                 ("echo.hex", os.urandom(16).hex() + "\n"),
                 ("crlf.hex", os.urandom(16).hex().upper() + "\r\n"),
                 ("blanks.hex", os.urandom(16).hex() + " \t\n\n")]
        for name, text in texts:
            self.write(name, text)
        return [(name, bytes.fromhex(text.decode() if isinstance(text, bytes) else text)) for name, text in texts]

    def signs(self, scheme, pub, data, sig, digest=None):
        """Fails unless openssl accepts `sig` over `data` (digest: the scheme's own)."""
        digest = digest or SCHEMES[scheme][0]
        self.assertTrue(verifies(scheme, digest, pub, data, sig, self.tmp), "%s over %d bytes" % (scheme, len(data)))
