#!/usr/bin/env python3
"""ext4 images of a generated tree: time and peak memory of `ext4 -i IMG -d TREE` beside
`mke2fs -d TREE` making the same file system (same block size, inode count and size,
features, journal and UUID, every table written at once), and each image checked: e2fsck
finds it clean and debugfs unpacks the tree from it unchanged.

The tree (made once under BUILD_DIR/bench-ext4-tree, every byte from a fixed seed):
5,212 files of 0 to 48 KiB, 128 MB, in 60 directories of 7 each. It goes into an image
of 256 MiB of 4096- and of 1024-byte blocks.

Goal: ext4 -d no slower than mke2fs -d (ratio <= 1.0).

usage: ext4_bench.py BUILD_DIR
environment: BENCH_REPEAT     runs per timed step, the fastest counts (default 3)
             BENCH_EXT4_TOOLS programs to run (default: BUILD_DIR/fwtool, and
                              BUILD_DIR/fwtool32 when it exists); any fwtool binary can
                              be named, e.g. one of an older commit for a before/after"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

import runner

MIB = 1 << 20
IMAGE_SIZE = 256 * MIB
BLOCK_SIZES = (4096, 1024)
FILES, DIRS, SUBDIRS, MAX_FILE = 5212, 60, 7, 48 * 1024
GOAL = 1.0
# The file system the tool makes: its UUID, one inode per 4 KiB, inodes of 256 bytes and
# the features of its ext4 (tables and journal written in full, nothing left to discard).
UUID = "65666768-696a-6b6c-8586-8788898a8b8c"
PEER_LAYOUT = ["-t", "ext4", "-i", "4096", "-I", "256", "-U", UUID,
               "-O", "none,has_journal,extent,huge_file,dir_nlink,extra_isize,filetype,sparse_super,large_file",
               "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard"]
# What must agree between the two images for the times to compare.
SAME = ("Inode count", "Block count", "Block size", "Inode size", "Filesystem features", "Journal size")


def log(text):
    print(text, flush=True)


def e2fs(name):
    found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
    if not found:
        sys.exit(name + " is missing: install e2fsprogs")
    return found


def make_tree(where):
    root = os.path.join(where, "rootfs")
    stamp = root + ".complete"
    if os.path.exists(stamp):
        return root
    log("generating the tree in %s ..." % root)
    shutil.rmtree(root, ignore_errors=True)
    rnd = random.Random(FILES)
    for i in range(FILES):
        folder = os.path.join(root, "d%02d" % (i % DIRS), "s%d" % (i % SUBDIRS))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
            f.write(rnd.randbytes(rnd.randrange(MAX_FILE)))
    open(stamp, "w").close()
    return root


def blank_image(path):
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.truncate(IMAGE_SIZE)


def best(build, img, command, repeat, cwd):
    """The fastest of the repeated runs, each on a new blank image with the disk settled."""
    results = []
    for _ in range(repeat):
        blank_image(img)
        os.sync()
        results.append(runner.measure(build, command, cwd))
    return min(results, key=lambda r: r[0])


def layout(img):
    text = subprocess.run([e2fs("dumpe2fs"), "-h", img], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode()
    fields = dict(re.findall(r"^([^:\n]+):\s*(.*)$", text, re.M))
    return {key: fields.get(key) for key in SAME}


def check_image(img, tree, work):
    """Why the image is not a clean copy of the tree, or None."""
    fsck = subprocess.run([e2fs("e2fsck"), "-fn", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if fsck.returncode != 0:
        return "e2fsck: " + fsck.stdout.decode().strip().splitlines()[-1]
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    subprocess.run([e2fs("debugfs"), "-R", "rdump / " + out, img], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    shutil.rmtree(os.path.join(out, "lost+found"), ignore_errors=True)
    same = subprocess.run(["diff", "-r", "-q", tree, out], stdout=subprocess.DEVNULL).returncode == 0
    shutil.rmtree(out)
    return None if same else "the tree unpacked by debugfs differs from " + tree


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..",
                                                                                 "build"))
    repeat = int(os.environ.get("BENCH_REPEAT", "3"))
    tools = runner.tools(build, "BENCH_EXT4_TOOLS")
    tree = make_tree(os.path.join(build, "bench-ext4-tree"))
    failed = False
    log("ext4 images of %d MiB from %d files (128 MB) beside mke2fs -d of the same file system (best of %d); "
        "goal: ext4 -d <= %.1fx mke2fs -d" % (IMAGE_SIZE // MIB, FILES, repeat, GOAL))
    log("| block | mke2fs -d | peak MiB | " + " | ".join("%s time | ratio | peak MiB" % n for n, _ in tools) + " |")
    log("|" + "---|" * (3 + 3 * len(tools)))
    for bs in BLOCK_SIZES:
        with tempfile.TemporaryDirectory(dir=build, prefix="bench-ext4-") as work:
            img = os.path.join(work, "img")
            peer = best(build, img, [e2fs("mke2fs"), "-q", "-F", "-b", str(bs)] + PEER_LAYOUT + ["-d", tree, img],
                        repeat, work)
            peer_layout = layout(img)
            row = [str(bs), "%.3f s" % peer[0], "%d" % (peer[1] // MIB)]
            for name, program in tools:
                # Named from its parent, the tree lands at the image's root, as mke2fs puts it.
                t, rss, code = best(build, img,
                                    program + ["ext4", "-i", img, "-b", str(bs), "-d", os.path.basename(tree)],
                                    repeat, os.path.dirname(tree))
                ratio = t / peer[0]
                wrong = check_image(img, tree, work) if code == 0 else "exit %d" % code
                if wrong is None and layout(img) != peer_layout:
                    wrong = "not the file system mke2fs made: %s against %s" % (layout(img), peer_layout)
                if wrong:
                    log("  %s, %d-byte blocks: %s" % (name, bs, wrong))
                    failed = True
                # Under the emulator the times are the emulator's: the goal is for programs the kernel runs.
                mark = " (emulated)" if program[0] == "qemu-i386" else " (!)" if ratio > GOAL else ""
                row += ["%.3f s%s" % (t, " (wrong)" if wrong else ""), "%.2fx%s" % (ratio, mark), "%d" % (rss // MIB)]
            log("| " + " | ".join(row) + " |")
    log("(!): beyond the goal; (emulated): run under qemu-i386, no goal; (wrong): the image is not a clean copy "
        "of the tree")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
