#!/usr/bin/env python3
"""Builds the benchmark's image pairs from generated C programs: each image is the
raw .text/.rodata/.data of a statically linked program, the way firmware is laid
out. Pairs per size: a small source change that shifts every address after it
('edit'), a later release with scattered fixes and a new version string
('release'), and two unrelated programs ('unrelated'); plus one pair of
near-identical lookup tables ('tables'). Firmware-like pairs of 40 KiB to 3.6 MiB
('fw...') add what a device image holds besides code: lookup tables, message
strings, initialised data and 0xFF padding to the flash sector; their new release
has scattered fixes, blocks of functions moved, a function added and a few table
entries and strings changed.

usage: make_pairs.py OUT_DIR  -> writes OUT_DIR/pairs.txt, one pair per line:
label old new flash_buf_kb ram_buf_kb (the budgets a device of that image size has)"""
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


def firmware_sources(n, seed, release=False):
    """A device image's sources: code (as sources() makes it) plus tables, messages
    and initialised data. The release moves two blocks of functions, adds one,
    tweaks every 150th and changes a few table entries and messages."""
    rnd = random.Random(seed)
    tweaks = set(random.Random(seed + 1).sample(range(n), max(2, n // 150))) if release else set()
    files = sources(n, seed, inserted=1 if release else 0, tweaks=tweaks, version="2.1" if release else "2.0")
    if release:
        # Moved blocks: a run of source files to the end, and two neighbours swapped.
        third = max(1, len(files) // 3)
        files = files[:third] + files[2 * third:] + files[third:2 * third]
        if len(files) > 3:
            files[1], files[2] = files[2], files[1]
        # The file holding main() must stay complete; moving files only reorders code.
    entries = max(256, n // 2)
    crc = [(i * 0x04C11DB7 + seed) & 0xFFFFFFFF for i in range(256)]
    wave = [int(1000 * ((i % 64) - 32) / 32) for i in range(entries)]
    data = [rnd.randrange(256) for _ in range(entries)]
    messages = ["module %d: %s" % (i, rnd.choice(["ok", "timeout", "retry", "bad crc", "no flash"]))
                for i in range(max(16, n // 40))]
    if release:
        for i in range(0, entries, 997):
            wave[i] += 1
        for i in range(0, len(messages), 17):
            messages[i] += " (v2.1)"
    table = ["#include <stdint.h>",
             "const uint32_t crc_table[256] = {%s};" % ",".join(str(v) for v in crc),
             "const int16_t wave_table[%d] = {%s};" % (entries, ",".join(str(v) for v in wave)),
             "uint8_t calibration[%d] = {%s};" % (entries, ",".join(str(v) for v in data)),
             "const char *const messages[] = {%s};" % ",".join('"%s"' % m for m in messages)]
    return files + ["\n".join(table) + "\n"]


def build(out_dir, name, files, padded=False):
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
    layout = ["-j", ".text", "-j", ".rodata", "-j", ".data"]
    if padded:
        layout += ["--gap-fill", "0xff"]
    subprocess.run(["objcopy", "-O", "binary"] + layout + [elf, image], check=True)
    if padded:
        with open(image, "ab") as f:
            f.write(b"\xff" * (-os.path.getsize(image) % 4096))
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


def bench_budgets(size):
    """About 64 pieces, a few per entry: flash_buf 4 KB doubling until the image has at
    most 100 pieces, ram_buf 8 x flash_buf + 16 KB."""
    flash_kb = 4
    while flash_kb * 1024 * 100 < size:
        flash_kb *= 2
    return flash_kb, 8 * flash_kb + 16


def device_budgets(size):
    """What a device of that image size is given: flash_buf about a fiftieth of the
    image (whole sectors), ram_buf a quarter of the image (at least what one piece
    needs)."""
    flash_kb = max(4, -(-size // 50 // 4096) * 4)
    need_kb = -(-(int(flash_kb * 1024 * 2.2) + 2 * 4096 + 1024) // 1024)
    return flash_kb, max(need_kb, size // 4 // 1024)


def pair_line(label, old, new, budgets):
    size = max(os.path.getsize(old), os.path.getsize(new))
    return "%s %s %s %d %d" % ((label, old, new) + budgets(size))


# Functions per firmware image for about 40 KiB, 256 KiB, 650 KiB and 3.6 MiB.
FIRMWARE = [("fw40K", 260), ("fw256K", 1600), ("fw650K", 4200), ("fw3.6M", 24000)]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for label, n in FIRMWARE:
        old = build(out_dir, label + "_old", firmware_sources(n, 7), padded=True)
        new = build(out_dir, label + "_new", firmware_sources(n, 7, release=True), padded=True)
        lines.append(pair_line(label + "-release", old, new, device_budgets))
    for label, n in SIZES:
        tweaks = set(random.Random(n).sample(range(n), max(3, n // 300)))
        base = build(out_dir, label + "_base", sources(n, 1))
        edit = build(out_dir, label + "_edit", sources(n, 1, inserted=1))
        release = build(out_dir, label + "_release", sources(n, 1, tweaks=tweaks, version="1.1"))
        other = build(out_dir, label + "_other", sources(n, 2))
        lines += [pair_line(label + "-edit", base, edit, bench_budgets),
                  pair_line(label + "-release", base, release, bench_budgets),
                  pair_line(label + "-unrelated", base, other, bench_budgets)]
    lines.append(pair_line("1M-tables", *table_images(out_dir, 1 << 20), bench_budgets))
    with open(os.path.join(out_dir, "pairs.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
