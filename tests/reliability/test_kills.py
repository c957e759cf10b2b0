"""A run killed at every call of open, write, link, sync, rename and remove that
it makes: a page file is gone only when its six outputs are complete, no
output name holds an incomplete file, and the next run converts whatever
is left.

The syncs and removes are those of the fault shim, which counts them for the
whole process and kills it at the chosen one: the outputs' syncs run in the
workers. The other calls are the main thread's: strace holds the run at the
entry of the chosen call (delay_enter), and the test kills it there: the
call is never carried out. (The closes follow the syncs and the page file's
removal, so they are covered by the kills at those.) (strace's own signal
injection is not used: it is not applied when strace filters the calls with
seccomp, and without the filter strace stops the run at every one of the
page files' seeks and reads, thousands a page, which makes a run some 30
times slower.)"""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from batch_support import (Scratch, Undisturbed, become_subreaper, checks, counted, full_env, main,
                           programs, report, run, sample_page_files, shim_env, sweep, traced_env,
                           trace)

# Long enough never to end by itself: the run is killed inside it.
HOLD = "300s"


# What the shim kills the run at, by the variable that chooses it.
SHIM_KILLS = {"sync": "MAD2GIF_KILL_SYNC", "rename": "MAD2GIF_KILL_RENAME",
              "remove": "MAD2GIF_KILL_REMOVE"}


def kill_at(scratch, syscall, n, env=None):
    """Runs mad2gif in scratch, with the variables env besides, and kills
    it at the entry of the n-th call of syscall in its main thread."""
    become_subreaper()
    # Beside the scratch directory, not in it: a FUSE file system need not
    # let a file be read while strace writes it.
    handle, log = tempfile.mkstemp(prefix="mad2gif-strace-")
    os.close(handle)
    tracer = subprocess.Popen(
        ["strace", "-f", "--seccomp-bpf", "-qq", "-o", log, "-e", "trace=execve," + syscall,
         "-e", "inject=%s:delay_enter=%s:when=%d" % (syscall, HOLD, n), programs.mad2gif],
        cwd=scratch.dir, env=full_env(traced_env(env or {})), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # strace starts a call's line at its entry, so the n-th line of
        # the call in the main thread (the one of the log's first line, its
        # execve: a worker may make the call first) is the held call.
        # Another thread's call may cut a line in two ("<unfinished ...>"
        # and "<... resumed>"): only the first part is counted.
        while True:
            with open(log, "rb") as f:
                lines = f.read().split(b"\n")
            calls = [line.split(None, 1) for line in lines]
            main_thread = calls[0][0] if calls[0] else None
            begun = [call for call in calls if len(call) == 2 and call[0] == main_thread and
                     call[1].startswith(syscall.encode() + b"(")]
            if lines[0] and len(begun) == n:
                break
            if tracer.poll() is not None:
                raise AssertionError("the run ended before call %d of %s" % (n, syscall))
            time.sleep(0.001)
        run_pid = int(main_thread)
        os.kill(run_pid, signal.SIGKILL)
    finally:
        # The held run dies as soon as strace lets go of it, before the
        # call; it is then this process's child, to be reaped here.
        tracer.kill()
        tracer.wait()
    os.unlink(log)
    try:
        os.waitpid(run_pid, 0)
    except ChildProcessError:
        pass  # strace reaped it after all


class KillTest(unittest.TestCase):
    def test_a_run_killed_at_any_call_loses_nothing(self):
        undisturbed = Undisturbed(sample_page_files())
        main_calls = [name for name, _, _ in trace(undisturbed.page_files,
                                                    ["openat", "write", "linkat"], main_thread=True)]
        counts = {name: main_calls.count(name) for name in sorted(set(main_calls))}
        # Each remove() is one unlink or unlinkat. A page file's deletion
        # renames it to the run's own name, then removes it: a kill between
        # the two leaves it there, for the next run to put back.
        for name, _, _ in trace(undisturbed.page_files,
                                ["fdatasync", "fsync", "unlink", "unlinkat", "renameat2"]):
            what = ("sync" if name in ("fdatasync", "fsync") else
                    "rename" if name == "renameat2" else "remove")
            counts[what] = counts.get(what, 0) + 1
        self.assertEqual(set(counts), {"openat", "write", "linkat", "sync", "rename", "remove"},
                         counts)

        def attempt(position):
            syscall, n = position
            with Scratch(undisturbed.page_files) as scratch:
                if syscall in SHIM_KILLS:
                    made = os.path.join(scratch.dir, "syncs made")
                    result = run(scratch.dir, shim_env(**{SHIM_KILLS[syscall]: n}, MAD2GIF_SYNC_COUNT=made))
                    # The directory is synced once for each group of page
                    # files synced together, and how they group is up to
                    # the disk's timing: a run that grouped them otherwise
                    # made fewer syncs than the run counted and ends
                    # before the kill, having converted everything.
                    if syscall == "sync" and result.status == 0:
                        with open(made, encoding="ascii") as f:
                            self.assertLess(int(f.read()), n, result.stderr)
                        os.unlink(made)
                    else:
                        self.assertEqual(result.status, -signal.SIGKILL, result.stderr)
                else:
                    kill_at(scratch, syscall, n)
                checks.assert_nothing_lost(scratch, undisturbed)
                broken = [name for name in scratch.listing()
                          if name.endswith(".gif") and not undisturbed.exact(scratch, name)]
                self.assertEqual(broken, [], "incomplete outputs under their names")
                left = checks.assert_rerun_completes(scratch, undisturbed)
                return str(len(undisturbed.numbers) - len(left))

        positions = [(name, n) for name, count in counts.items() for n in range(1, count + 1)]
        outcomes = sweep(self, positions, attempt)
        report("kills (at each call of %s; open, write and link in the main thread): %d "
               "positions tried; page files converted before "
               "the kill: %s"
               % (", ".join("%s %d" % item for item in counts.items()), len(positions),
                  counted(outcomes)))
        # Killed before the first file was done, and between the files: the
        # last page file's deletion is the run's last call of these, so no
        # kill comes after both.
        self.assertEqual(set(outcomes), {"0", "1"})


if __name__ == "__main__":
    main()
