"""Chromium started headless on one page, with a profile and a home of its
own that go away with it, and stopped with every process it started.

Chromium forks helpers that leave its process group (the crash handler
starts a session of its own), so killing the group is not enough. This
process becomes a subreaper instead: whatever the browser leaves behind is
handed to it, and is found among its children and killed by its id.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch"))
from batch_support import become_subreaper  # noqa: E402

# Nothing the page does needs the network beyond the local server, a GPU,
# a first-run dialog or a profile's extensions.
FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-extensions"]


def _processes():
    """(pid, parent pid, process group) of every process."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold spaces; the fields after
        # it are state, parent, process group.
        fields = stat[stat.rindex(")") + 2:].split()
        found.append((int(name), int(fields[1]), int(fields[2])))
    return found


class HeadlessChromium:
    """The browser on url until stop()."""

    def __init__(self, chromium, url):
        become_subreaper()
        self._home = tempfile.TemporaryDirectory(prefix="mad2gif-chromium-")
        self._stderr_path = os.path.join(self._home.name, "stderr")
        profile = os.path.join(self._home.name, "profile")
        flags = FLAGS + ["--user-data-dir=" + profile]
        # Chromium's sandbox refuses to run as root.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        with open(self._stderr_path, "wb") as stderr:
            self._process = subprocess.Popen(
                [chromium] + flags + [url], stdin=subprocess.DEVNULL, stdout=stderr,
                stderr=stderr, start_new_session=True,
                env=dict(os.environ, HOME=self._home.name))

    def exit_status(self):
        """The browser's exit status once it has ended by itself, else None."""
        return self._process.poll()

    def stderr(self):
        """What the browser has written to stdout and stderr so far; gone
        with stop()."""
        with open(self._stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, timeout=20):
        """Kills the browser and everything it started, waits for them and
        removes its profile and home; once. Raises when processes are still
        left after timeout seconds. Any child of this process still there
        counts as the browser's: run nothing else beside it."""
        group = self._process.pid
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._process.wait()
        deadline = time.monotonic() + timeout
        while True:
            left = [pid for pid, parent, pgid in _processes()
                    if parent == os.getpid() or pgid == group]
            if not left:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("chromium processes left after %d s: %s" % (timeout, left))
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self._reap()
            time.sleep(0.05)
        self._home.cleanup()

    @staticmethod
    def _reap():
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
