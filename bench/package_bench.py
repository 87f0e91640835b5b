#!/usr/bin/env python3
"""Image packages of eMMC size: time and peak memory of the image command's steps on
generated packages, beside the standard tools doing the same bytes in the same run.

Steps and their peers:
  import  image p.zip -i DIR                 zip -0 of the same files
  print   image p.zip -p                     unzip -l
  sign    image s.zip -spk KEY -dt SHA256 -st RSA2048 -kn bench
                                             openssl dgst -sign of each partition, then zip -0
  verify  image s.zip -vf all                openssl dgst -verify of each partition
  export  image p.zip -e DIR                 unzip -d
  kv      image k.zip -k                     zip -0 replacing one member of the package
  signone image z.zip -spk KEY ... -pn recovery
                                             openssl dgst -sign of that partition, then zip
                                             replacing it; z.zip is the package as zip
                                             writes it (text deflated, random data stored)

Every tool runs every step on the same inputs: build/fwtool and build/fwtool32, and
the same two programs built from the reference commit (bench/package_reference), the
code before packages were read in place. The packages and exports each tool writes
must equal the reference fwtool's, byte for byte, the time fields of the ZIP records
aside (every save stamps the time of the run).

usage: package_bench.py BUILD_DIR
environment: BENCH_PACKAGE_MIB   package sizes in MiB (default "256 1024")
             BENCH_REPEAT        runs per timed step, the fastest counts (default 3;
                                 2 for packages of a GiB and more; up to 20 for a
                                 step of a few milliseconds)
             BENCH_TOOLS         which of fwtool fwtool32 ref-fwtool ref-fwtool32 to run
The generated packages stay under BUILD_DIR/bench-packages; the reference programs
are built once under BUILD_DIR/bench-ref."""
import filecmp
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import runner

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1 << 20
KEY_NAME = "bench"
# name, content, seed: random bytes do not compress, the others do.
PARTITIONS = [("rootfs", "random", 1), ("recovery", "text", 2), ("app", "random", 3), ("data", "text", 4)]
STEPS = ["import", "print", "sign", "verify", "export", "kv", "signone"]
# The partition the signone step signs, alone.
ONE = "recovery"
# Steps that only read the package may hold one member beside 64 MiB; steps that
# change it, one copy of what they change.
BUDGET_BASE = 64 * MIB
# Steps faster than this are run up to QUICK_REPEAT times.
QUICK_STEP = 0.05
QUICK_REPEAT = 20


def log(text):
    print(text, flush=True)


MEASURE = None  # bench/measure_run.cpp, built by make bench


def run(args, cwd=None, check=True):
    """Runs one program; its wall time in seconds, peak resident memory in bytes and status."""
    out = subprocess.run([MEASURE] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    elapsed, rss, code = out.stdout.split()[-3:]
    if check and int(code) != 0:
        raise RuntimeError("%s exited with %s" % (" ".join(args), code.decode()))
    return float(elapsed), int(rss), int(code)


# ---------------------------------------------------------------- the packages

def image_bytes(kind, size, seed):
    """A partition image: the ZEVO header of an unsigned image, then `kind` content."""
    rnd = random.Random(seed)
    body = size - 12
    if kind == "random":
        data = rnd.randbytes(body)
    else:
        block = bytearray()
        while len(block) < MIB:
            block += b"%08x: line of a root file system image, entry %d\n" % (len(block), rnd.randrange(10 ** 6))
        data = (bytes(block[:MIB]) * (body // MIB + 1))[:body]
    return b"\x00\x00\x00\x00ZEVOZEVO" + data


def make_sources(where, mib):
    """The partition images of one package size, made once."""
    stamp = where + ".complete"  # beside the images: an import takes every file of the directory
    if os.path.exists(stamp):
        return
    log("generating the partition images of %d MiB in %s ..." % (mib, where))
    os.makedirs(where, exist_ok=True)
    for name, kind, seed in PARTITIONS:
        with open(os.path.join(where, name), "wb") as f:
            f.write(image_bytes(kind, partition_size(mib) - 4096, seed))
    open(stamp, "w").close()


def partition_size(mib):
    return mib * MIB // len(PARTITIONS)


def write_config(where, mib, modulus_hex):
    """config.yaml: a NOR flash with the kv partition, an eMMC with the big partitions,
    each signed with the run's RSA2048 key."""
    lines = ["chip: bench", "mtb_version: 4",
             "pkey:", "  - name: %s" % KEY_NAME, "    type: RSA2048", "    data: %s" % modulus_hex,
             "storages:",
             "  - name: spinor", "    sector: 4096", "    size: 0x1000000", "    base_address: 0x10000000",
             "  - name: emmc_user", "    block: 512", "    size: 0x100000000", "    base_address: 0x0",
             "kv:", "  - hostname: \"bench\"", "  - boot_count: 0", "  - serial: \"0123456789\"",
             "partitions:",
             "  - name: kv", "    index: 0", "    address: 0x10010000", "    size: 0x4000"]
    address = 0
    for name, _, _ in PARTITIONS:
        lines += ["  - name: %s" % name, "    index: 1", "    address: 0x%x" % address,
                  "    size: 0x%x" % partition_size(mib), "    verify: true", "    key: %s" % KEY_NAME,
                  "    digest: SHA256"]
        address += partition_size(mib)
    with open(os.path.join(where, "config.yaml"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- the programs

def reference_programs(build):
    """fwtool and fwtool32 of the reference commit, built once."""
    with open(os.path.join(HERE, "package_reference")) as f:
        commit = f.read().split()[0]
    base = os.path.join(build, "bench-ref", commit[:12])
    tools = {"ref-fwtool": os.path.join(base, "out", "fwtool"), "ref-fwtool32": os.path.join(base, "out", "fwtool32")}
    if all(os.path.exists(t) for t in tools.values()):
        return tools
    log("building the reference programs of %s (once) in %s ..." % (commit[:12], base))
    src = os.path.join(base, "src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    jobs = os.environ.get("JOBS", "4")
    flags = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_RULE_MESSAGES=OFF", "-DFWTOOL_TESTS=OFF"]
    out = os.path.join(base, "out")
    for name, extra in (("fwtool", ["-DFWTOOL_OUTPUT_DIR=" + os.path.join(base, "b64")]),
                        ("fwtool32", ["-DFWTOOL_M32=ON", "-DFWTOOL_OUTPUT_DIR=" + os.path.join(base, "b32"),
                                      "-DFWTOOL_DEPS_ROOT=" + os.path.abspath(os.path.join(build, "i386-deps"))])):
        tree = os.path.join(base, "build-" + name)
        subprocess.run(["cmake", "-S", src, "-B", tree] + flags + extra, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", tree, "-j", jobs, "--target", "fwtool"], check=True,
                       stdout=subprocess.DEVNULL)
        built = os.path.join(base, "b32" if name == "fwtool32" else "b64")
        os.makedirs(out, exist_ok=True)
        shutil.copy(os.path.join(built, "fwtool32" if name == "fwtool32" else "fwtool"), tools["ref-" + name])
        if not os.path.isdir(os.path.join(out, "settings")):
            shutil.copytree(os.path.join(ROOT, "settings"), os.path.join(out, "settings"))
    return tools


def programs(build):
    tools = {"fwtool": os.path.join(build, "fwtool"), "fwtool32": os.path.join(build, "fwtool32")}
    wanted = os.environ.get("BENCH_TOOLS", "ref-fwtool fwtool ref-fwtool32 fwtool32").split()
    if any(t.startswith("ref-") for t in wanted):
        tools.update(reference_programs(build))
    return [(t, runner.command(tools[t])) for t in wanted]


# ---------------------------------------------------------------- one package size

class Size:
    def __init__(self, build, mib, work):
        self.mib = mib
        self.src = os.path.join(build, "bench-packages", "%dM" % mib)
        self.work = work
        self.repeat = int(os.environ.get("BENCH_REPEAT", "3" if mib < 1024 else "2"))
        make_sources(self.src, mib)
        self.key = os.path.join(work, "key.pem")
        self.pub = os.path.join(work, "pub.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                        self.key], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-out", self.pub], check=True)
        modulus = subprocess.run(["openssl", "rsa", "-in", self.key, "-noout", "-modulus"], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout.strip().split("=")[1]
        write_config(self.src, mib, modulus)
        self.files = ["config.yaml"] + [p[0] for p in PARTITIONS]
        self.largest = max(os.path.getsize(os.path.join(self.src, f)) for f in self.files)
        self.total = sum(os.path.getsize(os.path.join(self.src, f)) for f in self.files)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def fresh(self, *paths):
        for p in paths:
            if os.path.isdir(p):
                shutil.rmtree(p)
            elif os.path.exists(p):
                os.remove(p)

    def best(self, prepare, command):
        """The fastest of the repeated runs (time, its peak memory, status), each after
        the files it starts from are on the disk. A step of a few milliseconds runs more
        often: the start of one process varies as much as the step takes."""
        results = []
        while len(results) < self.repeat or (len(results) < QUICK_REPEAT and
                                             min(r[0] for r in results) < QUICK_STEP):
            prepare()
            os.sync()
            results.append(command())
        return min(results, key=lambda r: r[0])

    # Each step runs for the peer and then for every tool before the next step, so that
    # all meet the machine in the same state.

    def peer(self, step):
        peer_zip = self.path("peer.zip")
        src_files = [os.path.join(self.src, f) for f in self.files]
        if step == "import":
            return self.best(lambda: self.fresh(peer_zip), lambda: run(["zip", "-q", "-0", "-j", peer_zip] + src_files))
        if step == "print":
            return self.best(lambda: None, lambda: run(["unzip", "-l", peer_zip]))
        if step == "sign":
            def sign():
                t = m = 0
                for name, _, _ in PARTITIONS:
                    e, r, _ = run(["openssl", "dgst", "-sha256", "-sign", self.key, "-out", self.path(name + ".sig"),
                                   os.path.join(self.src, name)])
                    t, m = t + e, max(m, r)
                e, r, _ = run(["zip", "-q", "-0", "-j", self.path("peer-signed.zip")] + src_files)
                return t + e, max(m, r), 0
            result = self.best(lambda: self.fresh(self.path("peer-signed.zip")), sign)
            self.fresh(self.path("peer-signed.zip"))
            return result
        if step == "verify":
            def verify():
                t = m = 0
                for name, _, _ in PARTITIONS:
                    e, r, _ = run(["openssl", "dgst", "-sha256", "-verify", self.pub, "-signature",
                                   self.path(name + ".sig"), os.path.join(self.src, name)])
                    t, m = t + e, max(m, r)
                return t, m, 0
            return self.best(lambda: None, verify)
        if step == "export":
            peer_dir = self.path("peer-export")
            result = self.best(lambda: self.fresh(peer_dir), lambda: run(["unzip", "-q", peer_zip, "-d", peer_dir]))
            self.fresh(peer_dir)
            return result
        if step == "signone":
            one, peer_one = os.path.join(self.src, ONE), self.path("peer-one.zip")

            def sign_one():
                e, m, _ = run(["openssl", "dgst", "-sha256", "-sign", self.key, "-out", self.path(ONE + ".sig"), one])
                e2, m2, _ = run(["zip", "-q", "-j", peer_one, one])
                return e + e2, max(m, m2), 0
            result = self.best(lambda: shutil.copy(self.zipped(), peer_one), sign_one)
            self.fresh(peer_one)
            return result
        kv, peer_kv = self.path("kv"), self.path("peer-kv.zip")
        with open(kv, "wb") as f:
            f.write(b"\xff" * 0x4000)
        result = self.best(lambda: shutil.copy(peer_zip, peer_kv), lambda: run(["zip", "-q", "-0", "-j", peer_kv, kv]))
        self.fresh(peer_kv)
        return result

    def zipped(self):
        """The package's files as zip writes them by default, made once."""
        path = self.path("zipped.zip")
        if not os.path.exists(path):
            subprocess.run(["zip", "-q", "-j", path] + [os.path.join(self.src, f) for f in self.files], check=True)
        return path

    def tool(self, step, program, d):
        """One step of one tool in its directory; the step's result and what it wrote."""
        pkg, signed, kv, export, one = (os.path.join(d, n) for n in ("p.zip", "s.zip", "k.zip", "export", "z.zip"))
        prepare, args, output = {
            "import": (lambda: self.fresh(pkg), [pkg, "-i", self.src], pkg),
            "print": (lambda: None, [pkg, "-p"], None),
            "sign": (lambda: shutil.copy(pkg, signed),
                     [signed, "-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", KEY_NAME], signed),
            "verify": (lambda: None, [signed, "-vf", "all"], None),
            "export": (lambda: self.fresh(export), [pkg, "-e", export], export),
            "kv": (lambda: shutil.copy(pkg, kv), [kv, "-k"], kv),
            "signone": (lambda: shutil.copy(self.zipped(), one),
                        [one, "-spk", self.key, "-dt", "SHA256", "-st", "RSA2048", "-kn", KEY_NAME, "-pn", ONE], one),
        }[step]
        return self.best(prepare, lambda: run(program + ["image"] + args, cwd=d, check=False)), output

    def run_steps(self, tools):
        """The peers' results by step, each tool's results by step and the outputs of
        its steps that succeeded."""
        peers, results, outputs = {}, {n: {} for n, _ in tools}, {n: {} for n, _ in tools}
        for step in STEPS:
            peers[step] = self.peer(step)
            for name, program in tools:
                d = self.path(name)
                os.makedirs(d, exist_ok=True)
                if step != "import" and not os.path.exists(os.path.join(d, "p.zip")):
                    continue
                result, output = self.tool(step, program, d)
                results[name][step] = result
                if result[2] != 0:
                    log("  %s %s: exit status %d" % (name, step, result[2]))
                elif output is not None:
                    outputs[name][step] = output
        return peers, [(n, results[n]) for n, _ in tools], outputs

    def budget(self, step):
        """The memory a step may use: a step that only reads the package 64 MiB and the
        largest member it must hold, a step that changes it 64 MiB and one copy of what
        it changes."""
        config = os.path.getsize(os.path.join(self.src, "config.yaml"))
        return BUDGET_BASE + {"import": self.total, "print": config, "sign": self.total - config,
                              "verify": self.largest, "export": self.largest, "kv": 0x4000,
                              "signone": os.path.getsize(os.path.join(self.src, ONE))}[step]


# ---------------------------------------------------------------- output checks

def zip_without_times(path):
    """The bytes of a ZIP file with the time fields of its records zeroed: DOS time and
    date of local and central records, and the times of the 0x5455 extra fields."""
    data = bytearray(open(path, "rb").read())

    def clear_extra(start, length, local):
        at, end = start, start + length
        while at + 4 <= end:
            tag, size = struct.unpack_from("<HH", data, at)
            if tag == 0x5455 and size >= 1:
                flags = data[at + 4]
                times = size - 1 if local else min(size - 1, 4 if flags & 1 else 0)
                data[at + 5:at + 5 + times] = bytes(times)
            at += 4 + size

    eocd = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
    at = cd_offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        data[at + 12:at + 16] = bytes(4)
        clear_extra(at + 46 + name_len, extra_len, False)
        lname, lextra = struct.unpack_from("<HH", data, local + 26)
        data[local + 10:local + 14] = bytes(4)
        clear_extra(local + 30 + lname, lextra, True)
        at += 46 + name_len + extra_len + comment_len
    return bytes(data)


def same_output(kind, mine, reference):
    if kind == "export":
        files = sorted(os.listdir(reference))
        return sorted(os.listdir(mine)) == files and all(
            filecmp.cmp(os.path.join(mine, f), os.path.join(reference, f), shallow=False) for f in files)
    return zip_without_times(mine) == zip_without_times(reference)


# ---------------------------------------------------------------- the table

def show(size, peers, tools):
    log("")
    log("package of %d MiB (%d partitions of %d MiB, random and text content; warm page cache)"
        % (size.mib, len(PARTITIONS), partition_size(size.mib) // MIB))
    names = [n for n, _ in tools]
    head = "| step | peer | " + " | ".join("%s time | ratio | peak MiB" % n for n in names) + " |"
    log(head)
    log("|" + "---|" * (2 + 3 * len(names)))
    for step in STEPS:
        pt = peers[step][0]
        row = ["%s" % step, "%.3f s" % pt]
        for name, results in tools:
            if step not in results:
                row += ["–", "–", "–"]
                continue
            t, rss, code = results[step]
            over = rss > size.budget(step)
            row += ["%.3f s%s" % (t, "" if code == 0 else " (exit %d)" % code), "%.1fx" % (t / pt),
                    "%d%s" % (rss // MIB, " over" if over else "")]
        log("| " + " | ".join(row) + " |")
    log("'over': beyond the step's memory budget (64 MiB, and the largest member a reading step must hold "
        "or one copy of what a changing step changes)")


def main():
    global MEASURE
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    MEASURE = os.path.join(build, "bench", "measure_run")
    sizes = [int(s) for s in os.environ.get("BENCH_PACKAGE_MIB", "256 1024").split()]
    tools = programs(build)
    failed = False
    for mib in sizes:
        with tempfile.TemporaryDirectory(dir=build, prefix="bench-work-") as work:
            size = Size(build, mib, work)
            peers, results, outputs = size.run_steps(tools)
            show(size, peers, results)
            reference = outputs.get("ref-fwtool") or outputs.get("fwtool") or {}
            for name, written in outputs.items():
                if written is reference:
                    continue
                for kind, path in written.items():
                    if kind in reference and not same_output(kind, path, reference[kind]):
                        log("OUTPUT DIFFERS: %s %s" % (name, kind))
                        failed = True
            if not failed:
                log("outputs: every package and export equals the reference's")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
