"""How the benchmarks start a build of fwtool: directly, or, where the kernel cannot run
32-bit programs (fwtool32), under qemu-i386 as the tests do. A tool's peak memory then
includes the emulator's own."""
import errno
import os
import subprocess


def command(program):
    """The command line that runs `program`: [program], or ["qemu-i386", program]."""
    try:
        subprocess.run([program, "version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return ["qemu-i386", program]
    return [program]


def tools(build, variable):
    """(name, command line) of each program to time: those the environment variable names,
    else BUILD_DIR/fwtool and BUILD_DIR/fwtool32 where they exist."""
    named = os.environ.get(variable, "").split()
    if not named:
        named = [p for p in (os.path.join(build, "fwtool"), os.path.join(build, "fwtool32")) if os.path.exists(p)]
    return [(os.path.basename(os.path.dirname(p)) + "/" + os.path.basename(p), command(os.path.abspath(p)))
            for p in named]


def measure(build, args, cwd=None):
    """One program's wall time in seconds, peak resident memory in bytes and status, taken
    by bench/measure_run.cpp (built by make bench)."""
    out = subprocess.run([os.path.join(build, "bench", "measure_run")] + args, cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True)
    elapsed, rss, code = out.stdout.split()[-3:]
    return float(elapsed), int(rss), int(code)
