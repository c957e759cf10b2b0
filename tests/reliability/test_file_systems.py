"""Runs on file systems that lack what the converter uses where it can: FAT,
the file system of the sticks that old page dumps are found on, which has
no unnamed files, no rename that refuses a taken name and no links (through
FUSE with Debian's fusefat, where /dev/fuse can be had; the test says why
it is skipped where it cannot), and one that makes no unnamed files only
(the fault shim refuses O_TMPFILE), and one that has links but no
RENAME_NOREPLACE either (the shim refuses that too). A run converts and deletes there as on
any other, byte for byte, and writes each output under a name of its own
first; a run killed at any call of open, write, rename, link, removal or
sync leaves nothing broken under an output's name, and the next run
removes what it left under its own names and completes it. Without unnamed
files the driver makes every page itself, so that every call is the main
thread's and strace holds the run at the chosen one."""
import os
import unittest

from batch_support import (ONE_JOB, Scratch, Undisturbed, checks, counted, fat_mount, fat_unavailable,
                           main, output_names, report, run, shim_env, small_page_files, sweep, trace)
from test_kills import kill_at

CALLS = ["openat", "write", "renameat2", "renameat", "linkat", "unlinkat", "fdatasync", "fsync"]


class FileSystemTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(small_page_files())
        cls.fat = None
        if fat_unavailable() is None:
            cls.fat = fat_mount()
            cls.mount = cls.fat.__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls.fat is not None:
            cls.fat.__exit__(None, None, None)

    def file_systems(self):
        """(name, the directory to work below, the run's variables)."""
        systems = [("no unnamed files", None, shim_env(MAD2GIF_NO_TMPFILE=1)),
                   ("no unnamed files nor a rename that refuses a taken name", None,
                    shim_env(MAD2GIF_NO_TMPFILE=1, MAD2GIF_NO_NOREPLACE=1))]
        if self.fat is not None:
            systems.append(("FAT", self.mount, {}))
        else:
            print("\nFAT left out: %s" % fat_unavailable(), flush=True)
        return systems

    def test_a_run_converts_and_deletes_as_elsewhere(self):
        undisturbed = self.undisturbed
        for name, under, env in self.file_systems():
            for jobs in (ONE_JOB, ()):
                with self.subTest(name, jobs=jobs), Scratch(undisturbed.page_files, under) as scratch:
                    # What a killed run left under the run's own name for an
                    # output is removed as the run comes to that output.
                    leftover = output_names(undisturbed.numbers[0])[2] + ".writing"
                    with open(scratch.path(leftover), "wb") as out:
                        out.write(b"GIF87a, cut short")
                    result = run(scratch.dir, env, arguments=jobs)
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)

    def test_a_run_killed_at_any_call_leaves_no_broken_output(self):
        # One page file: every call of a run is one of its, or the run's own.
        number = min(self.undisturbed.page_files)
        undisturbed = Undisturbed({number: self.undisturbed.page_files[number]})
        for name, under, env in self.file_systems():
            calls = [call for call, _, _ in trace(undisturbed.page_files, CALLS, env=env, under=under)]
            counts = {call: calls.count(call) for call in CALLS if call in calls}

            def attempt(position):
                call, n = position
                with Scratch(undisturbed.page_files, under) as scratch:
                    kill_at(scratch, call, n, env)
                    checks.assert_nothing_lost(scratch, undisturbed)
                    broken = [output for output in scratch.listing()
                              if output.endswith(".gif") and not undisturbed.exact(scratch, output)]
                    self.assertEqual(broken, [], "incomplete outputs under their names")
                    left = checks.assert_rerun_completes(scratch, undisturbed, env)
                    return str(len(undisturbed.numbers) - len(left))

            with self.subTest(name):
                positions = [(call, n) for call, count in counts.items() for n in range(1, count + 1)]
                outcomes = sweep(self, positions, attempt)
                report("kills on a file system with %s (at each call of %s): %d positions tried; "
                       "page files converted before the kill: %s"
                       % (name, ", ".join("%s %d" % item for item in counts.items()), len(positions),
                          counted(outcomes)))


if __name__ == "__main__":
    main()
