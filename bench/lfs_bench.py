#!/usr/bin/env python3
"""littlefs images of generated trees: time and peak memory of `lfs -c`, `lfs -l` and
`lfs -u` beside `tar -cf`, `tar -tf` and `tar -xf` of the same tree on the same disk,
and the digest of every image beside the one recorded in bench/lfs_reference_digests.txt.

Trees (made once under BUILD_DIR/bench-lfs-trees, every byte from a fixed seed and every
entry stamped with one fixed time): "small" (2000 files of 0 to 50 KiB in 50
directories, 50 MB), "large" (five files of 10 MB in two directories) and "one" (one
file of 50 MB), each packed into a 64 MiB image of 512- and of 4096-byte blocks.

Goals: lfs -c within 3x tar -cf, lfs -l and lfs -u within 2x tar -tf and tar -xf, peak
memory at most the image size + 16 MiB, and images equal to the recorded ones. An image
carries its creation time on the root; the digest is taken with that time zeroed (and
the root commit's checksum made again), so that images of any run compare.

usage: lfs_bench.py BUILD_DIR
environment: BENCH_REPEAT     runs per timed step, the fastest counts (default 3; up to
                              20 for a step of a few milliseconds)
             BENCH_LFS_TOOLS  programs to run (default: BUILD_DIR/fwtool, and
                              BUILD_DIR/fwtool32 when it exists); any fwtool binary can
                              be named, e.g. one of an older commit for a before/after
             BENCH_LFS_RECORD with 1, writes the digests of the first program's images
                              into bench/lfs_reference_digests.txt instead of checking"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import lfs_walker  # noqa: E402  (the tests' reader of the format: its checksum)

import runner

DIGESTS = os.path.join(HERE, "lfs_reference_digests.txt")
MIB = 1 << 20
IMAGE_SIZE = 64 * MIB
MEMORY_SLACK = 16 * MIB
STAMP = 1700000000
BLOCK_SIZES = (512, 4096)
TREES = ("small", "large", "one")
GOALS = {"create": 3.0, "list": 2.0, "unpack": 2.0}
QUICK_STEP = 0.05
QUICK_REPEAT = 20
BUILD = None  # the build directory, where make bench built bench/measure_run.cpp


def log(text):
    print(text, flush=True)


def run(args, cwd=None):
    return runner.measure(BUILD, args, cwd)


# ---------------------------------------------------------------- the trees

def tree_files(name):
    """(relative path, size, seed) of every file of a tree."""
    rnd = random.Random(name)
    if name == "small":
        return [("d%02d/f%04d.bin" % (i % 50, i), rnd.choice((0, 1, 64, 65)) if i % 10 == 0 else
                 rnd.randrange(51200), i) for i in range(2000)]
    if name == "large":
        return [("%s/big%d.bin" % ("ab"[i % 2], i), 10 * 1000 * 1000, i) for i in range(5)]
    return [("single.bin", 50 * 1000 * 1000, 0)]


def make_tree(where, name):
    root = os.path.join(where, name)
    stamp = root + ".complete"
    if os.path.exists(stamp):
        return root
    log("generating the tree %s in %s ..." % (name, root))
    shutil.rmtree(root, ignore_errors=True)
    for rel, size, seed in tree_files(name):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(random.Random(seed).randbytes(size))
    # One time on every entry: a directory's time in the image is that of the last entry
    # added below it, which follows the order the host lists them in.
    for top, dirs, files in os.walk(root, topdown=False):
        for entry in files + dirs:
            os.utime(os.path.join(top, entry), (STAMP, STAMP))
    os.utime(root, (STAMP, STAMP))
    open(stamp, "w").close()
    return root


# ---------------------------------------------------------------- image digests

def image_digest(path, block_size):
    """SHA-256 of an image with the root's 8-byte times ('t' and 'c' of id 0 in the
    one commit of block 0) zeroed and that commit's checksum made again."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    off, prev = 4, 0xFFFFFFFF
    while off + 4 <= block_size:
        tag = struct.unpack_from(">I", data, off)[0] ^ prev
        if tag & 0x80000000:
            break
        kind, ident, length = (tag >> 20) & 0x7FF, (tag >> 10) & 0x3FF, tag & 0x3FF
        if kind & 0x780 == 0x500:
            struct.pack_into("<I", data, off + 4, lfs_walker.crc(bytes(data[0:off + 4])))
            break
        if kind in (0x374, 0x363) and ident == 0 and length == 8:
            data[off + 4:off + 12] = bytes(8)
        prev = tag
        off += 4 + (0 if length == 0x3FF else length)
    return hashlib.sha256(data).hexdigest()


def read_digests():
    out = {}
    if os.path.exists(DIGESTS):
        for line in open(DIGESTS):
            if line.strip() and not line.startswith("#"):
                case, digest = line.split()
                out[case] = digest
    return out


# ---------------------------------------------------------------- the runs

def best(prepare, command, repeat):
    """The fastest of the repeated runs, each after its starting files are on the disk."""
    results = []
    while len(results) < repeat or (len(results) < QUICK_REPEAT and min(r[0] for r in results) < QUICK_STEP):
        prepare()
        os.sync()
        results.append(command())
    return min(results, key=lambda r: r[0])


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def run_case(tree, bs, tools, work, repeat):
    """Peers' and tools' results of one tree and block size, and each tool's image digest."""
    tar, out = os.path.join(work, "peer.tar"), os.path.join(work, "out")
    peers = {
        "create": best(lambda: fresh(tar), lambda: run(["tar", "-cf", tar, "-C", tree, "."]), repeat),
        "list": best(lambda: None, lambda: run(["tar", "-tf", tar]), repeat),
        "unpack": best(lambda: (fresh(out), os.mkdir(out)), lambda: run(["tar", "-xf", tar, "-C", out]), repeat),
    }
    fresh(tar)
    results, digests = {}, {}
    geometry = ["-s", str(IMAGE_SIZE), "-b", str(bs)]
    for name, program in tools:
        img = os.path.join(work, "img")
        steps = {
            "create": best(lambda: fresh(img), lambda: run(program + ["lfs", img, "-c", tree] + geometry), repeat),
        }
        digests[name] = image_digest(img, bs) if os.path.exists(img) else "none"
        steps["list"] = best(lambda: None, lambda: run(program + ["lfs", img, "-l"] + geometry), repeat)
        steps["unpack"] = best(lambda: fresh(out), lambda: run(program + ["lfs", img, "-u", out] + geometry), repeat)
        if subprocess.run(["diff", "-r", "-q", tree, out], stdout=subprocess.DEVNULL).returncode != 0:
            steps["unpack"] = steps["unpack"][:2] + (1,)
            log("  %s: the unpacked tree differs from %s" % (name, tree))
        fresh(out)
        fresh(img)
        results[name] = steps
    return peers, results, digests


def main():
    global BUILD
    build = BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    repeat = int(os.environ.get("BENCH_REPEAT", "3"))
    tools = runner.tools(build, "BENCH_LFS_TOOLS")
    record = os.environ.get("BENCH_LFS_RECORD") == "1"
    reference = read_digests()
    recorded = {}
    trees = os.path.join(build, "bench-lfs-trees")
    failed = False
    log("littlefs images of %d MiB beside tar (best of %d; warm page cache); goals: lfs -c <= 3x tar -cf, "
        "lfs -l <= 2x tar -tf, lfs -u <= 2x tar -xf, peak <= image + 16 MiB = %d MiB"
        % (IMAGE_SIZE // MIB, repeat, (IMAGE_SIZE + MEMORY_SLACK) // MIB))
    log("| tree | block | step | tar | " + " | ".join("%s time | ratio | peak MiB" % n for n, _ in tools) + " |")
    log("|" + "---|" * (4 + 3 * len(tools)))
    for name in TREES:
        tree = make_tree(trees, name)
        for bs in BLOCK_SIZES:
            case = "%s-%d" % (name, bs)
            with tempfile.TemporaryDirectory(dir=build, prefix="bench-lfs-") as work:
                peers, results, digests = run_case(tree, bs, tools, work, repeat)
            for step in ("create", "list", "unpack"):
                row = [name, str(bs), step, "%.3f s" % peers[step][0]]
                for tool, _ in tools:
                    t, rss, code = results[tool][step]
                    ratio = t / peers[step][0]
                    over = ratio > GOALS[step] or rss > IMAGE_SIZE + MEMORY_SLACK or code != 0
                    row += ["%.3f s%s" % (t, "" if code == 0 else " (exit %d)" % code), "%.1fx" % ratio,
                            "%d%s" % (rss // MIB, " (!)" if over else "")]
                log("| " + " | ".join(row) + " |")
            for tool, _ in tools:
                if record:
                    recorded.setdefault(case, digests[tool])
                elif digests[tool] != reference.get(case):
                    log("IMAGE DIFFERS: %s %s (%s, recorded %s)" % (tool, case, digests[tool], reference.get(case)))
                    failed = True
    log("(!): beyond a goal (time ratio or memory) or failed")
    if record:
        with open(DIGESTS, "w") as f:
            f.write("# SHA-256 of the images of bench/lfs_bench.py's trees (root creation time zeroed),\n")
            f.write("# made by %s;\n" % tools[0][0])
            f.write("# every later build must make the same.\n")
            for case in sorted(recorded):
                f.write("%s %s\n" % (case, recorded[case]))
        log("wrote %s" % DIGESTS)
    elif not failed:
        log("images: every one equals the recorded one")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
