#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into tests/fuzz/corpus/<name>/.

    tests/fuzz/make_corpus.py build/fwtool [harness ...]

With harness names (sign_url, http_response, ...) only their corpora are written.
Keys are fresh throwaway keys from openssl; signed, compressed and kv images are made
by the tool itself (through a scratch package signed with the built-in key, as the
harnesses verify with it); the rest is laid out here. Every seed is small. Run it again
after a format changes, and commit what it writes; it renews only the corpora it
makes seeds for.
"""
import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SETTINGS = os.path.join(SOURCE, "settings")

# The package of the partition harnesses (tests/fuzz/support.h): "app" signed with the
# built-in key, "raw" not.
PARTITION_CONFIG = """chip: fuzz
mtb_version: 4
storages:
  - { name: spinor, sector: 4096, size: 0x100000, base_address: 0 }
partitions:
  - { name: app, address: 0, size: 0x20000, file: app.bin, verify: true, key: def_otp, digest: SHA1%s }
  - { name: raw, address: 0x20000, size: 0x20000, file: raw.bin }
"""

KV_CONFIG = """chip: fuzz
mtb_version: 4
storages:
  - { name: spinor, sector: 512, size: 0x10000, base_address: 0 }
kv:
  - model: "ZX7200-EVB"
  - hw_version: 2
  - wifi_country: "CN"
partitions:
  - { name: kv, address: 0, size: 0x600 }
"""

OLD_STYLE_CONFIG = """chip: fuzz
mtb_version: 1
diff: { ram_buf: 60, flash_buf: 8, flash_sector: 4096, diff_mode: "011", double_control: 1 }
flash: { sector: 4096, size: 0x100000, base_address: 0x8000000 }
otp:
  - { name: roothash, type: SHA256, data: "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF" }
  - { name: ptr, type: POINT, data: "50000000" }
partitions:
  - { name: boot, address: 0x8000000, size: 0x10000, load_addr: 0x20000000, update: FULL, car: XZ }
  - { name: otp, address: 0x8010000, size: 0x1000 }
"""

# Keys the loader refuses (a key given twice in one map, here and behind an alias) or
# only tells (misspelt and foreign keys, free-form kv keys beside them).
REPEATED_KEYS_CONFIG = """chip: fuzz
shared: &s {k: 1, k: 2}
again: *s
partitions:
  - { name: prim, address: 0x10040000, size: 0x2C0000, size: 0x1000 }
partitions:
  - { name: boot, address: 0x10000000, size: 0x1000 }
"""

UNKNOWN_KEYS_CONFIG = """chip: fuzz
signer: ci
diff: { ram_buf: 60, ram_bfu: 8 }
storages:
  - { name: spinor, sector: 4096, size: 0x100000, base_address: 0x10000000, erase: 4096 }
kv:
  - { model: "ZX7200", fiel: 1 }
loop: &l [*l, {a: 1}]
partiton:
  - { name: lost, address: 0x10000000, size: 0x1000 }
partitions:
  - { name: boot, address: 0x10000000, size: 0x1000, fiel: boot.bin }
"""


def run(*args, **kw):
    return subprocess.run(list(args), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def zevo_image(length, seed=0x11):
    head = struct.pack("<I", 0xE59FF018) + b"ZEVO" + b"ZEVO"
    return head + bytes((seed + 13 * i) & 0xFF for i in range(length - len(head)))


def repetitive_image(length):
    head = struct.pack("<I", 0xE59FF018) + b"ZEVO" + b"ZEVO"
    return head + (b"firmware " * length)[:length - len(head)]


class Writer:
    """Replaces the seeds of each harness it writes for; the corpora of harnesses whose
    seeds are made elsewhere (committed by hand or by their own tests) stay."""
    def __init__(self, only=()):
        self.root = os.path.join(HERE, "corpus")
        self.renewed = set()
        self.only = set(only)

    def put(self, harness, name, data):
        if self.only and harness not in self.only:
            return
        folder = os.path.join(self.root, harness)
        if harness not in self.renewed:
            shutil.rmtree(folder, ignore_errors=True)
            self.renewed.add(harness)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


class Tool:
    def __init__(self, fwtool, work):
        self.fwtool = os.path.abspath(fwtool)
        self.work = work
        self.env = dict(os.environ, FWTOOL_SETTINGS_DIR=SETTINGS)

    def __call__(self, *args):
        return run(self.fwtool, *args, cwd=self.work, env=self.env)

    def package(self, name, config, files):
        """A package made by the tool's import from a directory of `files`."""
        src = os.path.join(self.work, name + ".src")
        os.makedirs(src)
        with open(os.path.join(src, "config.yaml"), "w") as f:
            f.write(config)
        for member, data in files.items():
            with open(os.path.join(src, member), "wb") as f:
                f.write(data)
        path = os.path.join(self.work, name + ".zip")
        self("image", path, "-i", src)
        return path

    def signed_member(self, name, config, image, *sign_args):
        path = self.package(name, config, {"app.bin": image, "raw.bin": image})
        self("image", path, "-spk", os.path.join(SETTINGS, "def_otp_priv.pem"), *sign_args)
        with zipfile.ZipFile(path) as z:
            return z.read("app.bin")


def make_keys(out, work):
    def key(name, *args):
        path = os.path.join(work, name)
        run("openssl", *args, "-out", path)
        with open(path, "rb") as f:
            return path, f.read()

    rsa1024, data = key("rsa1024.pem", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024")
    out.put("key_files", "rsa1024_priv.pem", data)
    rsa2048, _ = key("rsa2048.pem", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048")
    out.put("key_files", "rsa2048_pub.pem", key("rsa2048_pub.pem", "pkey", "-in", rsa2048, "-pubout")[1])
    out.put("key_files", "rsa2048_pub.der",
            key("rsa2048_pub.der", "pkey", "-in", rsa2048, "-pubout", "-outform", "DER")[1])
    ecc160, data = key("ecc160.pem", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp160r1")
    out.put("key_files", "ecc160r1_priv.pem", data)
    out.put("key_files", "ecc160r1_pub.pem", key("ecc160_pub.pem", "pkey", "-in", ecc160, "-pubout")[1])
    ecc256, _ = key("ecc256.pem", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1")
    out.put("key_files", "ecc256_pub.pem", key("ecc256_pub.pem", "pkey", "-in", ecc256, "-pubout")[1])
    out.put("key_files", "sm2_priv.pem", key("sm2.pem", "genpkey", "-algorithm", "SM2")[1])
    out.put("key_files", "aes128.hex", os.urandom(16).hex().upper().encode())
    return rsa1024, ecc160


def key_package(tool, name, *keys):
    path = os.path.join(tool.work, name)
    for key_type, key_file, *extra in keys:
        tool("kp", path, "-t", key_type, "-k", key_file, "-p", *extra)
    with open(path, "rb") as f:
        return f.read()


def otp_list(*entries):
    body = b"".join(name.encode().ljust(8, b"\0") + struct.pack("<I", kind) + data for name, kind, data in entries)
    return struct.pack("<II", 0xFDE2C04F, 8 + len(body)) + body


def zip64_archive(members):
    """Stored members behind Zip64 end records, each central entry's offset in a Zip64
    field: the records a package beyond 4 GiB carries, laid out small."""
    out, central = bytearray(), bytearray()
    for name, data in members:
        at, crc = len(out), zlib.crc32(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
        out += name + data
        extra = struct.pack("<HHQ", 1, 8, at)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x030a, 45, 0, 0, 0, 0, crc, len(data), len(data),
                               len(name), len(extra), 0, 0, 0, 0, 0xffffffff) + name + extra
    cd_at = len(out)
    out += central
    end64 = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, len(members), len(members), len(central), cd_at)
    out += struct.pack("<IIQI", 0x07064b50, 0, end64, 1)
    out += struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xffff, 0xffff, 0xffffffff, 0xffffffff, 0)
    return bytes(out)


def crafted_archive(entries, count=None, shared_header=False, prefix=b""):
    """An archive laid out by hand from (local name, directory name, data, method)
    entries, stored (0) or deflated (8): the names of a local header and its directory
    entry may differ, every directory entry may point at the first local header, the end
    record may count `count` entries, and `prefix` may lie in front of it all while the
    offsets count from the archive's own start."""
    out, central = bytearray(), bytearray()
    for local, name, data, method in entries:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = packer.compress(data) + packer.flush() if method == 8 else data
        at, crc = 0 if shared_header and out else len(out), zlib.crc32(data)
        if not (shared_header and out):
            out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0, crc, len(body), len(data), len(local), 0)
            out += local + body
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031e, 20, 0, method, 0, 0, crc, len(body),
                               len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, at) + name
    cd_at = len(out)
    out += central
    count = len(entries) if count is None else count
    out += struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count, count, len(central), cd_at, 0)
    return prefix + bytes(out)


def http_reply(status, body, framing):
    head = "HTTP/1.1 %s\r\nContent-Type: application/json;charset=UTF-8\r\n" % status
    if framing == "length":
        return (head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body
    if framing == "chunked":
        chunks = b"".join(b"%x\r\n%s\r\n" % (len(part), part) for part in (body[:10], body[10:]) if part)
        return (head + "Transfer-Encoding: chunked\r\n\r\n").encode() + chunks + b"0\r\n\r\n"
    return (head + "Connection: close\r\n\r\n").encode() + body


def http_responses(out, body):
    """Replies of the signing service as its reader meets them: each framing, line ends
    of one character, chunk extensions, a repeated length, and replies cut short."""
    for framing in ("length", "chunked", "close"):
        out.put("http_response", framing + ".http", http_reply("200 OK", body, framing))
    out.put("http_response", "lf_only.http",
            b"HTTP/1.0 201 Created\nContent-Length: 4\nX-Empty:\n\nbody")
    out.put("http_response", "chunk_extensions.http",
            b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"4;name=value\r\nbody\r\n3 ; x\nend\n0\r\nTrailer: yes\r\n\r\n")
    out.put("http_response", "length_twice.http",
            b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok")
    out.put("http_response", "cut_in_chunk.http",
            b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part")
    out.put("http_response", "no_head_end.http", b"HTTP/1.1 100 Continue\r\nServer: x\r\n")
    out.put("http_response", "status_only.http", b"HTTP/1.1 404\r\n\r\n")


def sign_urls(out):
    """URLs of the signing service: the default one, https, IPv6 literals with a zone by
    name or number, and the forms the client refuses."""
    for name, url in (("default", "http://127.0.0.1:7001/api/auth/sign"),
                      ("https", "HTTPS://sign.example:8443/api/auth/sign?key=1"),
                      ("no_port", "http://sign.example/"),
                      ("v6", "http://[::1]:7001/api/auth/sign"),
                      ("v6_zone_name", "https://[fe80::1%25lo]/sign"),
                      ("v6_zone_number", "http://[fe80::1%2512]:80/sign"),
                      ("empty_port", "http://host:/sign"),
                      ("no_path", "http://127.0.0.1:7001"),
                      ("blank", "http://host/a b"),
                      ("ftp", "ftp://host/sign")):
        out.put("sign_url", name + ".url", url.encode())


def image_manifest(version, parts, sig_type, sig_len, extra=0):
    """An image manifest laid out by hand: head, name, partition records, CRC, signature."""
    head = b"QrBt" + struct.pack("<HHHH8sHH", version, 0, 4, sig_type, b"def_otp", parts, 32 * parts + 92 + sig_len)
    body = head + b"update 1.0".ljust(64, b"\0")
    for i in range(parts):
        body += b"part%d" % i + bytes(3) + struct.pack("<BBBBIHHIII", 0, 1, 0, 0, 0, 0, 8, i * 8, 0, 4096)
    crc = struct.pack(">I", zlib.crc32(body))
    return body + crc + bytes(range(256))[:sig_len] + b"\xff" * extra


def crafted_archives(out, config, app):
    """Archives whose records disagree with one another or name one path twice, each
    refused; and one behind a stub, which loads."""
    def put(name, data, harnesses=("zip_directory", "package_zip")):
        for harness in harnesses:
            out.put(harness, name, data)

    def entry(name, data, method=0, local=None):
        return (local or name, name, data, method)

    members = [entry(b"config.yaml", config, 8), entry(b"app.bin", app)]
    put("prefixed.zip", crafted_archive(members, prefix=b"#!/bin/sh\nexit 0\n"))
    put("local_name_differs.zip",
        crafted_archive([entry(b"config.yaml", config), entry(b"app.bin", app, 0, b"app.bin.extra")]))
    put("local_name_differs_deflated.zip",
        crafted_archive([entry(b"config.yaml", config), entry(b"app.bin", app, 8, b"app.bin.extra")]))
    put("shared_header.zip", crafted_archive([entry(b"app.bin", app), entry(b"config.yaml", app)], shared_header=True))
    put("count_short.zip", crafted_archive(members + [entry(b"hidden.bin", app)], count=2))
    put("one_path.zip", crafted_archive(members + [entry(b"./config.yaml", config)]), ("package_zip",))


def imtb_tails(out):
    v4 = image_manifest(4, 3, 2, 256)
    out.put("imtb_tail", "rsa2048_v4.bin", v4)
    out.put("imtb_tail", "rsa2048_v4_filled.bin", image_manifest(4, 3, 2, 256, 64))
    out.put("imtb_tail", "truncated_v4.bin", v4[:-1])
    out.put("imtb_tail", "version1.bin", image_manifest(1, 2, 1, 128))


def sigx_mode_inputs(out, work, image):
    """Inputs of sigx's mode test: PEM public keys, a private key, markers out of order
    or behind a zero byte, an image."""
    pems = {}
    for name in ("rsa1024_pub.pem", "ecc160_pub.pem", "rsa1024.pem"):
        with open(os.path.join(work, name), "rb") as f:
            pems[name] = f.read()
        out.put("sigx_mode", name, pems[name])
    lines = pems["rsa1024_pub.pem"].splitlines(True)
    out.put("sigx_mode", "swapped_markers.pem", lines[-1] + b"".join(lines[1:-1]) + lines[0])
    out.put("sigx_mode", "markers_only.pem", b"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n")
    out.put("sigx_mode", "zero_before_key.bin", image[:64] + b"\0" + pems["ecc160_pub.pem"])
    out.put("sigx_mode", "image.bin", image)


def hex_key_texts(out):
    """Key files of -enk: as openssl, echo and editors write them, and texts that hold no key."""
    out.put("hex_key_text", "openssl_rand.hex", run("openssl", "rand", "-hex", "16"))
    out.put("hex_key_text", "crlf.hex", os.urandom(32).hex().upper().encode() + b"\r\n")
    out.put("hex_key_text", "plain.hex", os.urandom(24).hex().encode())
    out.put("hex_key_text", "longest.hex", os.urandom(128).hex().encode() + b"\n \t\n")
    out.put("hex_key_text", "too_long.hex", os.urandom(129).hex().encode())
    out.put("hex_key_text", "odd.hex", b"abc\n")
    out.put("hex_key_text", "not_hex.hex", b"this is no key\n")
    out.put("hex_key_text", "blank.hex", b"\n")
    out.put("hex_key_text", "empty.hex", b"")


def combine_inputs(out):
    """Input images of the combine command: ZEVO images around the 48-byte record header,
    and files whose header is not one."""
    out.put("combine_input", "header_only.bin", zevo_image(48))
    out.put("combine_input", "image.bin", zevo_image(300))
    out.put("combine_input", "firmware.bin", repetitive_image(4096))
    out.put("combine_input", "short.bin", zevo_image(47))
    out.put("combine_input", "magic_only.bin", b"\0\0\0\0ZEVO")
    out.put("combine_input", "cut_magic.bin", b"\0\0\0\0ZEV")
    out.put("combine_input", "no_magic.bin", bytes(64))
    out.put("combine_input", "empty.bin", b"")


# The file-system UUID and hash seed of the images mke2fs makes, and their time.
E2FS_UUID = "0f0e0d0c-0b0a-0908-0706-050403020100"
E2FS_TIME = "1700000000"


# The first bytes of an image the layout check reads (superblock and descriptor table)
# for the fuzz_ext4_geometry seeds; the rest of each image reads as zeros there.
GEOMETRY_HELD = 32 * 1024


def ext4_seeds(out, name, image):
    """The image for fuzz_ext4_image, and its size in KiB and first bytes for
    fuzz_ext4_geometry."""
    out.put("ext4_image", name, image)
    out.put("ext4_geometry", name, struct.pack("<I", len(image) // 1024) + image[:GEOMETRY_HELD])


def ext4_images(out, tool, work):
    """Small images, most with a tree in them, for the layouts the ext4 reader meets: ext2
    formatted and filled by the tool; from mke2fs ext4 with checksums (extents, 64-bit
    descriptors, flexible groups), ext2 with many small groups, meta groups, bigalloc and
    4 KiB blocks; and two whose first data block is wrong, which made the library write
    past its bitmap buffer. The layout check gets the same layouts."""
    tree = os.path.join(work, "ext4_tree")
    for rel, data in (("etc/a.conf", b"name=a\n"), ("etc/sub/deep", b"k" * 3000), ("bin/tool", bytes(range(256)) * 8),
                      ("empty", b"")):
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    ext2 = os.path.join(work, "ext2.img")
    with open(ext2, "wb") as f:
        f.truncate(128 * 1024)
    tool("ext4", "-i", ext2, "-e", "2", "-b", "1024", "-d", tree)
    with open(ext2, "rb") as f:
        ext4_seeds(out, "ext2_tree.img", f.read())

    mke2fs = shutil.which("mke2fs") or shutil.which("mke2fs", path="/usr/sbin:/sbin")
    env = dict(os.environ, E2FSPROGS_FAKE_TIME=E2FS_TIME)

    def made(name, size, *options, poke=None):
        path = os.path.join(work, name)
        run(mke2fs, "-q", "-F", "-U", E2FS_UUID, "-E", "hash_seed=" + E2FS_UUID, *options, path, size, env=env)
        with open(path, "rb") as f:
            image = bytearray(f.read())
        if poke:
            offset, data = poke
            image[offset:offset + len(data)] = data
        ext4_seeds(out, name, bytes(image))

    made("ext4_tree.img", "128k", "-t", "ext4", "-O", "^has_journal", "-b", "1024", "-N", "32", "-d", tree)
    made("ext2_small_groups.img", "1M", "-t", "ext2", "-b", "1024", "-g", "256", "-N", "64", "-d", tree)
    made("ext4_meta_bg.img", "1M", "-t", "ext4", "-O", "^has_journal,meta_bg,^resize_inode", "-b", "1024", "-g",
         "256", "-N", "64", "-d", tree)
    made("ext4_bigalloc.img", "1M", "-t", "ext4", "-O", "^has_journal,bigalloc", "-b", "1024", "-C", "4096", "-N",
         "64", "-d", tree)
    made("ext4_4k_blocks.img", "512k", "-t", "ext4", "-O", "^has_journal", "-b", "4096", "-N", "32", "-d", tree)
    first_data_block = 1024 + 20
    made("ext2_first_data_block_255.img", "512k", "-t", "ext2", "-b", "1024", poke=(first_data_block, b"\xff"))
    made("ext4_first_data_block_64.img", "128k", "-t", "ext4", "-O", "^has_journal,^metadata_csum", "-b", "1024",
         poke=(first_data_block, b"\x40"))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = Writer(sys.argv[2:])
    work = tempfile.mkdtemp(prefix="fwtool-corpus-")
    try:
        tool = Tool(sys.argv[1], work)
        rsa1024, ecc160 = make_keys(out, work)
        rsa1024_pub = os.path.join(work, "rsa1024_pub.pem")
        run("openssl", "pkey", "-in", rsa1024, "-pubout", "-out", rsa1024_pub)
        ecc160_pub = os.path.join(work, "ecc160_pub.pem")
        addr = os.path.join(work, "bmtb_addr.bin")
        with open(addr, "wb") as f:
            f.write(struct.pack("<I", 0x10000000))

        with open(os.path.join(SOURCE, "examples", "package", "config.yaml"), "rb") as f:
            out.put("config_yaml", "example.yaml", f.read())
        out.put("config_yaml", "kv.yaml", KV_CONFIG.encode())
        out.put("config_yaml", "flash.yaml", OLD_STYLE_CONFIG.encode())
        out.put("config_yaml", "repeated_keys.yaml", REPEATED_KEYS_CONFIG.encode())
        out.put("config_yaml", "unknown_keys.yaml", UNKNOWN_KEYS_CONFIG.encode())

        kp_rsa = key_package(tool, "rsa.kp", ("RSA1024", rsa1024_pub))
        kp_all = key_package(tool, "all.kp", ("RSA1024", rsa1024_pub, "-dt", "SHA256"), ("ECC160r1", ecc160_pub, "-s"),
                             ("BMTB_ADDR", addr, "-b"))
        out.put("key_package", "rsa1024.kp", kp_rsa)
        out.put("key_package", "three_keys.kp", kp_all)
        out.put("otp_image", "package_only.bin", kp_rsa)
        out.put("otp_image", "with_list.bin", kp_rsa + otp_list(("def_otp", 20, struct.pack("<I", 80)),
                                                                ("roothash", 4, bytes(range(32))),
                                                                ("ecc", 12, b"")))

        raw = zevo_image(300)
        out.put("xbsr_image", "unsigned.bin", raw)
        out.put("xbsr_image", "sha1_rsa1024.bin",
                tool.signed_member("xbsr1", PARTITION_CONFIG % "", raw, "-dt", "SHA1", "-st", "RSA1024"))
        out.put("xbsr_image", "sha256_rsa1024.bin",
                tool.signed_member("xbsr2", PARTITION_CONFIG % "", raw, "-dt", "SHA256", "-st", "RSA1024"))
        sunxi = b"sunxi-package".ljust(128, b"\0") + struct.pack("<I", 136) + b"\0" * 4 + zevo_image(120)
        out.put("xbsr_image", "sunxi_unsigned.bin", sunxi)

        out.put("signed_header", "unsigned.bin", raw)
        out.put("signed_header", "sha1_rsa1024.bin",
                tool.signed_member("header", PARTITION_CONFIG % "", raw, "-dt", "SHA1", "-st", "RSA1024", "-hv", "1"))

        compressed = tool.signed_member("imcp", PARTITION_CONFIG % ", compress: true", repetitive_image(1200),
                                        "-dt", "SHA1", "-st", "RSA1024")
        out.put("imcp_image", "signed.bin", compressed)
        stream_len = struct.unpack_from("<I", compressed, 16)[0]
        out.put("imcp_image", "stream_only.bin", compressed[:20 + stream_len])
        out.put("imcp_image", "plain.bin", repetitive_image(200))

        kv_pkg = tool.package("kv", KV_CONFIG, {})
        tool("image", kv_pkg, "-k")
        with zipfile.ZipFile(kv_pkg) as z:
            kv = z.read("kv")
        found = b"\x01" + struct.pack("<H", 512 // 4 - 1)
        out.put("kv_image", "found_built.bin", found + kv)
        text_block = b"model=ZX7200\nhw_version=2\r\n".ljust(512, b"\xff")
        out.put("kv_image", "found_text_lines.bin", found + text_block + kv[512:])
        settings = b"".join(struct.pack("<BH", len(k), len(v)) + k + v for k, v in
                            ((b"model", b"ZX7200-EVB"), (b"hw", b"\x02\0\0\0"), (b"model", b"ZX7300"),
                             (b"long", bytes(range(256)) * 2)))
        out.put("kv_image", "built_settings.bin", b"\x00" + struct.pack("<H", 256 // 4 - 1) + b"\x03" + settings)

        zip_path = os.path.join(work, "deflated.zip")
        with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("config.yaml", PARTITION_CONFIG % "")
            z.writestr("app.bin", zevo_image(200))
            z.writestr("raw.bin", zevo_image(100))
        with open(zip_path, "rb") as f:
            out.put("package_zip", "deflated.zip", f.read())
        # Stored members read in place beside deflated ones extracted; a name used twice.
        for name, members in (("mixed.zip", [("config.yaml", zipfile.ZIP_DEFLATED), ("app.bin", zipfile.ZIP_STORED),
                                             ("raw.bin", zipfile.ZIP_DEFLATED)]),
                              ("twice.zip", [("config.yaml", zipfile.ZIP_STORED), ("app.bin", zipfile.ZIP_STORED),
                                             ("app.bin", zipfile.ZIP_DEFLATED)])):
            zip_path = os.path.join(work, name)
            contents = {"config.yaml": (PARTITION_CONFIG % "").encode(), "app.bin": zevo_image(200),
                        "raw.bin": zevo_image(100)}
            with zipfile.ZipFile(zip_path, "w") as z:
                for member, method in members:
                    z.writestr(member, contents[member], method)
            with open(zip_path, "rb") as f:
                out.put("package_zip", name, f.read())
        with open(tool.package("stored", PARTITION_CONFIG % "", {"app.bin": raw[:100], "raw.bin": raw[:64]}), "rb") as f:
            stored = f.read()
        out.put("package_zip", "stored.zip", stored)
        out.put("zip_directory", "stored.zip", stored)
        zip64 = zip64_archive([(b"config.yaml", (PARTITION_CONFIG % "").encode()), (b"app.bin", raw[:100])])
        out.put("package_zip", "zip64.zip", zip64)
        out.put("zip_directory", "zip64.zip", zip64)
        crafted_archives(out, (PARTITION_CONFIG % "").encode(), raw[:100])

        signature = base64.b64encode(bytes(range(128))).decode()
        ok = ('{"code":200,"msg":"success","result":{"output":"%s"}}' % signature).encode()
        out.put("sign_reply", "length.http", http_reply("200 OK", ok, "length"))
        out.put("sign_reply", "chunked.http", http_reply("200 OK", ok, "chunked"))
        out.put("sign_reply", "close.http", http_reply("200 OK", ok, "close"))
        out.put("sign_reply", "refused.http", http_reply("200 OK", b'{"code":401,"msg":"no such key"}', "length"))
        out.put("sign_reply", "status500.http", http_reply("500 Internal Server Error", b"oops", "length"))
        deep = b'{"code":200,"result":' + b"[" * 1200 + b"]" * 1200 + b"}"
        out.put("sign_reply", "deep.http", http_reply("200 OK", deep, "length"))
        http_responses(out, ok)
        sign_urls(out)
        imtb_tails(out)
        sigx_mode_inputs(out, work, raw)
        hex_key_texts(out)
        combine_inputs(out)
        ext4_images(out, tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
