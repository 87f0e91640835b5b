"""tools/install-deps.sh waits for another package manager that holds apt's or dpkg's
lock (tools/package-lock.sh): the real apt-get runs on a scratch package root whose
lock a helper process holds the way apt holds it, so the system's apt is never
touched."""
import os
import subprocess
import sys

from fwtest import SOURCE_DIR, ToolTest, main

SCRIPT = os.path.join(SOURCE_DIR, "tools", "package-lock.sh")
# Holds a POSIX lock on a file, as apt and dpkg lock theirs, until it is ended.
HOLDER = """
import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)
"""
LISTS_LOCK = "var/lib/apt/lists/lock"
DPKG_LOCK = "var/lib/dpkg/lock-frontend"
WAITING = "Waiting up to %d s for another package manager: Could not get lock %s."
GAVE_UP = "Gave up after waiting"


class PackageLock(ToolTest):
    def setUp(self):
        super().setUp()
        self.root = self.path("root")
        for d in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                  "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/lib/dpkg", "var/log/apt"):
            os.makedirs(os.path.join(self.root, d))
        self.write("root/etc/apt/sources.list", "")
        self.write("root/var/lib/dpkg/status", "")
        self.write("apt.conf", 'Dir "%s/";\nDir::State::status "%s/var/lib/dpkg/status";\n' % (self.root, self.root))

    def hold(self, lock):
        """A process that holds the lock at `lock` under the scratch root until ended."""
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(self.root, lock)],
                                  stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def run_waiting(self, command, wait, holder, release):
        """Runs `command` through with_package_lock; with `release` the holder ends once
        the waiting line is out. The status and the lines on standard error."""
        env = dict(os.environ, APT_CONFIG=self.path("apt.conf"), FWTOOL_PACKAGE_LOCK_WAIT=str(wait))
        proc = subprocess.Popen(["bash", "-c", '. "$0"; with_package_lock "$@"', SCRIPT] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
        lines = []
        for line in proc.stderr:
            lines.append(line.rstrip("\n"))
            if release and line.startswith("Waiting"):
                holder.kill()
        return proc.wait(), lines

    def test_waits_for_the_lock_then_gives_up_with_the_reason(self):
        cases = [
            # lock held, command, seconds to wait, lock released while waiting, status
            (LISTS_LOCK, ["apt-get", "update", "-qq"], 1, False, 100),
            (LISTS_LOCK, ["apt-get", "update", "-qq"], 600, True, 0),
            (DPKG_LOCK, ["apt-get", "install", "-y", "-qq"], 1, False, 100),
            (DPKG_LOCK, ["apt-get", "install", "-y", "-qq"], 600, True, 0),
        ]
        for lock, command, wait, release, status in cases:
            with self.subTest(lock=lock, release=release):
                holder = self.hold(lock)
                got, lines = self.run_waiting(command, wait, holder, release)
                holder.kill()
                holder.wait()
                self.assertEqual(got, status, lines)
                self.assertTrue(lines[0].startswith(WAITING % (wait, os.path.join(self.root, lock))), lines)
                gave_up = [i for i, line in enumerate(lines) if line.startswith(GAVE_UP)]
                if release:
                    self.assertEqual(gave_up, [], lines)
                else:
                    # The reason is apt-get's own, after the line that says it gave up.
                    self.assertEqual(len(gave_up), 1, lines)
                    reason = "E: Could not get lock %s. It is held by process %d" % (os.path.join(self.root, lock),
                                                                                     holder.pid)
                    self.assertTrue(lines[gave_up[0] + 1].startswith(reason), lines)

    def test_other_failures_are_not_waited_for(self):
        got, lines = self.run_waiting(["apt-get", "install", "-y", "-qq", "no-such-package-here"], 600, None, False)
        self.assertEqual(got, 100)
        self.assertEqual([line for line in lines if line.startswith(("Waiting", GAVE_UP))], [], lines)
        self.assertIn("E: Unable to locate package no-such-package-here", lines)


if __name__ == "__main__":
    main()
