"""How the benchmarks start a build of fwtool: directly, or, where the kernel cannot run
32-bit programs (fwtool32), under qemu-i386 as the tests do. A tool's peak memory then
includes the emulator's own."""
import errno
import subprocess


def command(program):
    """The command line that runs `program`: [program], or ["qemu-i386", program]."""
    try:
        subprocess.run([program, "version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return ["qemu-i386", program]
    return [program]
