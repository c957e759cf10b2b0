"""A run killed at every call of open, write, close, sync and unlink that
it makes: a page file is gone only when its six outputs are complete, and the
next run converts whatever is left.

strace holds the run at the entry of the chosen call (delay_enter), and the
test kills it there: the call is never carried out. (strace's own signal
injection is not used: it is not applied when strace filters the calls with
seccomp, and without the filter strace stops the run at every one of the
page files' seeks and reads, thousands a page, which makes a run some 30
times slower.)"""
import os
import signal
import subprocess
import time
import unittest

from batch_support import (Scratch, Undisturbed, become_subreaper, checks, counted, full_env, main,
                           programs, report, sample_page_files, sanitizer_env, sweep, trace)

# Long enough never to end by itself: the run is killed inside it.
HOLD = "300s"


def kill_at(scratch, syscall, n):
    """Runs mad2gif in scratch and kills it at the entry of the n-th call
    of syscall."""
    become_subreaper()
    log = os.path.join(scratch.dir, "strace.log")
    with open(log, "wb"):
        pass
    tracer = subprocess.Popen(
        ["strace", "-f", "--seccomp-bpf", "-qq", "-o", log, "-e", "trace=" + syscall,
         "-e", "inject=%s:delay_enter=%s:when=%d" % (syscall, HOLD, n), programs.mad2gif],
        cwd=scratch.dir, env=full_env(sanitizer_env()), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # strace starts a call's line at its entry and ends it when the
        # call returns: the held call's line stays unfinished, after n - 1
        # finished ones.
        while True:
            with open(log, "rb") as f:
                lines = f.read().split(b"\n")
            if len(lines) == n and lines[-1]:
                break
            if tracer.poll() is not None:
                raise AssertionError("the run ended before call %d of %s" % (n, syscall))
            time.sleep(0.001)
        run_pid = int(lines[-1].split()[0])
        os.kill(run_pid, signal.SIGKILL)
    finally:
        # The held run dies as soon as strace lets go of it, before the
        # call; it is then this process's child, to be reaped here.
        tracer.kill()
        tracer.wait()
    try:
        os.waitpid(run_pid, 0)
    except ChildProcessError:
        pass  # strace reaped it after all


class KillTest(unittest.TestCase):
    def test_a_run_killed_at_any_call_loses_nothing(self):
        undisturbed = Undisturbed(sample_page_files())
        calls = [name for name, _, _ in trace(undisturbed.page_files,
                                               ["openat", "write", "close", "fdatasync", "fsync",
                                                "unlink", "unlinkat"])]
        counts = {name: calls.count(name) for name in sorted(set(calls))}
        # remove() may call unlink or unlinkat; whichever occurs is swept.
        self.assertTrue({"openat", "write", "close", "fdatasync", "fsync"} <= set(counts), counts)
        self.assertTrue({"unlink", "unlinkat"} & set(counts), counts)

        def attempt(position):
            syscall, n = position
            with Scratch(undisturbed.page_files) as scratch:
                kill_at(scratch, syscall, n)
                checks.assert_nothing_lost(scratch, undisturbed)
                left = checks.assert_rerun_completes(scratch, undisturbed)
                return str(len(undisturbed.numbers) - len(left))

        positions = [(name, n) for name, count in counts.items() for n in range(1, count + 1)]
        outcomes = sweep(self, positions, attempt)
        report("kills (at each call of %s): %d positions tried; page files converted before "
               "the kill: %s"
               % (", ".join("%s %d" % item for item in counts.items()), len(positions),
                  counted(outcomes)))
        # Killed before the first file was done, between the files, and
        # after both.
        self.assertEqual(len(set(outcomes)), 3)


if __name__ == "__main__":
    main()
