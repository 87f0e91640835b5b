#!/usr/bin/env python3
"""Writes the partition binaries of the example package (examples/package/).

Each binary is a small firmware image: a 12-byte image header (a 4-byte first word,
"ZEVO" at bytes 4-7 and again at bytes 8-11 while the image is unsigned), a version
text, then code-like filler. The filler comes from a fixed seed, so running the script
again writes the same bytes.
"""
import os
import random
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "package")

# member name: (first word, version text, total size in bytes)
IMAGES = {
    "boot.bin": (0x0400006F, b"zevo-boot 1.2.0", 6 * 1024),
    "prim.bin": (0x0800006F, b"zevo-app 3.4.1", 40 * 1024),
    "tee.bin": (0x0200006F, b"zevo-tee 1.0.3", 12 * 1024),
}


def image(first_word, version, size, rng):
    head = struct.pack("<I", first_word) + b"ZEVO" + b"ZEVO"
    body = version.ljust(32, b"\0")
    # Mostly small instruction-like words with runs of zeros, as compiled code has.
    words = []
    while len(head) + len(body) + 4 * len(words) < size:
        words.append(rng.choice([0, 0, rng.getrandbits(32), rng.getrandbits(12) | 0x13]))
    data = head + body + struct.pack("<%dI" % len(words), *words)
    return data[:size]


def main():
    rng = random.Random(20240601)
    for name, (word, version, size) in IMAGES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(image(word, version, size, rng))
        print("wrote %s (%d bytes)" % (name, size))


if __name__ == "__main__":
    main()
