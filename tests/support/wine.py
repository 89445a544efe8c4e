"""Windows programs of one Wine prefix, started from a Python test or benchmark.

Every process goes through a launcher (cmake/wine64-emulator.sh, or
cmake/wine-i386.sh for the 32-bit build: the first word of the build's
CMAKE_CROSSCOMPILING_EMULATOR), which names the prefix and keeps Wine's
stderr off the caller's pipes. Output goes to files only, for the same
reason: a pipe a Wine child inherits stays open after the program ends.
"""
import os
import signal
import subprocess

CMAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")
WINE64 = os.path.normpath(os.path.join(CMAKE, "wine64-emulator.sh"))


class Wine:
    def __init__(self, emulator, prefix, workdir, cwd=None):
        """workdir holds the helpers' logs; cwd, when given, is the folder
        the programs start in."""
        self.emulator = emulator
        self.prefix = prefix
        self.workdir = workdir
        self.cwd = cwd

    def start(self, exe, *args, log, env=None, append=False):
        """Starts exe with args in a session of its own; its output goes to
        the file log (added to it when append)."""
        with open(log, "ab" if append else "wb") as out:
            return subprocess.Popen(
                [self.emulator, "--prefix=" + self.prefix, exe, *args], cwd=self.cwd,
                stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True, env=env)

    def run(self, exe, *args, timeout=60, env=None, log=None):
        """Runs exe with args to its end: (exit code, what it printed). A run
        longer than timeout is killed with all it started, and raises
        subprocess.TimeoutExpired."""
        log = log or os.path.join(self.workdir, "helper.log")
        p = self.start(exe, *args, log=log, env=env)
        try:
            rc = p.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            raise
        with open(log, "rb") as f:
            return rc, f.read().decode("utf-8", "replace")


def is_pe32(path):
    """Whether the program at path is a 32-bit (i386) one, as the launchers
    judge it."""
    check = '. "$0" && qv_is_pe32 "$1"'
    env_sh = os.path.join(CMAKE, "wine-env.sh")
    return subprocess.run(["sh", "-c", check, env_sh, path]).returncode == 0
