#!/usr/bin/env python3
"""Builds the benchmark's image pairs from generated C programs: each image is the
raw .text/.rodata/.data of a statically linked program, the way firmware is laid
out. Pairs per size: a small source change that shifts every address after it
('edit'), a later release with scattered fixes and a new version string
('release'), and two unrelated programs ('unrelated'); plus one pair of
near-identical lookup tables ('tables').

usage: make_pairs.py OUT_DIR  -> writes OUT_DIR/pairs.txt (label old new per line)"""
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

PER_FILE = 400
# Functions per program for about 64 KiB, 256 KiB, 1 MiB and 4 MiB of image.
SIZES = [("64K", 530), ("256K", 2100), ("1M", 8400), ("4M", 33600)]


def function(rnd, i, first_in_file, tweak):
    a, b, c = rnd.randrange(1, 1000), rnd.randrange(64), rnd.randrange(64)
    if tweak:
        a += 1
    body = ["uint32_t f%d(uint32_t x){uint32_t y=x*%d+g[%d];" % (i, a, b)]
    for _ in range(rnd.randrange(2, 6)):
        body.append("if(y&%d){y^=g[%d]+%d;}else{y+=%d;}" % (1 << rnd.randrange(8), rnd.randrange(64),
                                                            rnd.randrange(10 ** 6), rnd.randrange(10 ** 6)))
    if i > first_in_file:
        body.append("y+=f%d(y&%d);" % (rnd.randrange(first_in_file, i), rnd.randrange(255)))
    elif i > 0:
        body.append("y+=f%d(y);" % (i - 1))
    body.append("g[%d]=y;return y;}" % c)
    return "".join(body)


def sources(n, seed, inserted=0, tweaks=(), version="1.0"):
    """One C file per PER_FILE functions; `inserted` extra functions open the first file."""
    rnd = random.Random(seed)
    files = []
    for start in range(0, n, PER_FILE):
        lines = ["#include <stdint.h>", "extern volatile uint32_t g[64];"]
        if start:
            lines.append("uint32_t f%d(uint32_t);" % (start - 1))
        else:
            lines.append("volatile uint32_t g[64];")
            lines.append('const char version[] = "firmware %s";' % version)
            for k in range(inserted):
                lines.append("uint32_t added%d(uint32_t x){return x*%d+g[%d];}" % (k, k + 3, k % 64))
        for i in range(start, min(n, start + PER_FILE)):
            lines.append(function(rnd, i, start, i in tweaks))
        files.append("\n".join(lines) + "\n")
    files[-1] += "int main(int c,char**v){(void)v;return (int)f%d((uint32_t)c);}\n" % (n - 1)
    return files


def build(out_dir, name, files):
    work = os.path.join(out_dir, name + ".d")
    os.makedirs(work, exist_ok=True)
    objs = []

    def compile_one(k):
        src = os.path.join(work, "p%03d.c" % k)
        with open(src, "w") as f:
            f.write(files[k])
        obj = src[:-2] + ".o"
        subprocess.run(["gcc", "-O1", "-fno-inline", "-c", src, "-o", obj], check=True)
        return obj

    with ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        objs = list(pool.map(compile_one, range(len(files))))
    elf = os.path.join(work, "prog.elf")
    subprocess.run(["gcc", "-static", "-nostdlib", "-Wl,-e,main", "-o", elf] + objs, check=True)
    image = os.path.join(out_dir, name + ".bin")
    subprocess.run(["objcopy", "-O", "binary", "-j", ".text", "-j", ".rodata", "-j", ".data", elf, image],
                   check=True)
    return image


def table_images(out_dir, size):
    """A near-identical pair of lookup-table images: a 256-byte period with a short
    insertion early on, the shape that makes bsdiff's scan slow."""
    base = bytes(range(256)) * (size // 256)
    new = bytearray(base)
    new[5000:5000] = b"xyz"
    paths = []
    for name, data in (("tables_base", base), ("tables_new", bytes(new[:size]))):
        path = os.path.join(out_dir, name + ".bin")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for label, n in SIZES:
        tweaks = set(random.Random(n).sample(range(n), max(3, n // 300)))
        base = build(out_dir, label + "_base", sources(n, 1))
        edit = build(out_dir, label + "_edit", sources(n, 1, inserted=1))
        release = build(out_dir, label + "_release", sources(n, 1, tweaks=tweaks, version="1.1"))
        other = build(out_dir, label + "_other", sources(n, 2))
        lines += ["%s-edit %s %s" % (label, base, edit), "%s-release %s %s" % (label, base, release),
                  "%s-unrelated %s %s" % (label, base, other)]
    lines.append("1M-tables %s %s" % tuple(table_images(out_dir, 1 << 20)))
    with open(os.path.join(out_dir, "pairs.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
