"""Outputs on the disk before their page file is deleted. From the system
calls of a run: for every deleted page file, each of its six outputs is
synced after its last write, and so is the paper/ directory after the last
of their names was made, all before the deletion. And a sync that fails,
at each sync of a run (EIO), ends the run with status 1 and a message
naming the file or the directory, the page file intact; a run without the
fault converts it. The syncs run while the next page file is converted,
and a failed one is reported after that page file's pages, at its
deletion's place in the run, with a run of one job as with several; the
output whose sync failed is not left under its name, and the page files
after it stay too. Starting an output's write-back early is only a head
start: when it fails, the run goes on."""
import re
import unittest

import os

from batch_support import (DIRECTORY_NOT_DURABLE, FILE_NOT_DURABLE, NUMBERS, ONE_JOB, Scratch,
                           small_page_files, stdout_of_failed_deletion, Undisturbed,
                           assert_as_serial, checks, counted, fd_path, injected_run, main,
                           output_names, page_of, report, run, sample_page_files, shim_env, sweep,
                           trace)

SYNCS = ("fdatasync", "fsync")


class DurabilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(sample_page_files())

    def test_outputs_and_directory_are_synced_after_their_last_write_before_the_deletion(self):
        # As they come, one page file a batch on a quiet machine; and with
        # the first sync held for a second, so that the page files handed
        # over meanwhile are synced, and their directory, in batches of
        # several. (How many make a batch is the scheduler's: not counted.)
        small = small_page_files()[NUMBERS[0]]
        cases = ((self.undisturbed.page_files, {}),
                 ({n: small for n in range(1, 7)}, shim_env(MAD2GIF_HOLD_FIRST_SYNC=1000)))
        for page_files, env in cases:
            with self.subTest(batched=bool(env)):
                self.assert_synced_before_deleted(page_files, env)

    def assert_synced_before_deleted(self, page_files, env):
        numbers = sorted(page_files)
        calls = trace(page_files,
                      ["openat", "write", "close", "linkat", "sync_file_range", "fdatasync",
                       "fsync", "unlink", "unlinkat"], paths=True, env=env)
        # An output's name is the last quoted argument of its linkat.
        named = [(i, name, fd_path(arguments),
                  re.findall(r'"([^"]*)"', arguments)[-1] if '"' in arguments else None)
                 for i, (name, arguments, _) in enumerate(calls)]
        # A page file is removed under a name of the run's own.
        deletions = [(i, int(re.fullmatch(r"(?:paper/)?news(\d+)\.mad\.deleting", path).group(1)))
                     for i, name, _, path in named
                     if name in ("unlink", "unlinkat") and path and path.endswith(".mad.deleting")]
        self.assertEqual([number for _, number in deletions], numbers)
        for at, number in deletions:
            outputs = ["paper/" + name for name in output_names(number)]
            for output in outputs:
                last_write = max(i for i, name, fd, _ in named if name == "write" and fd == output)
                synced = [i for i, name, fd, _ in named[last_write:at] if name in SYNCS and fd == output]
                self.assertTrue(synced, "%s is not synced after its last write, before the deletion"
                                % output)
            last_name = max(i for i, name, _, path in named
                            if name == "linkat" and "paper/" + path in outputs)
            # fsync: POSIX does not promise that fdatasync of a directory
            # makes its entries durable.
            synced = [i for i, name, fd, _ in named[last_name:at] if name == "fsync" and fd == "paper"]
            self.assertTrue(synced, "paper/ is not synced after the names of news%d's outputs"
                            % number)

    def test_the_outputs_are_synced_by_the_workers(self):
        # With several jobs the workers sync the outputs while the driver
        # goes on; with one job the driver does it all, in no other thread.
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("one processor: the default is one job")
        # The driver's first call opens paper/, so that the log begins
        # with its thread.
        calls = trace(self.undisturbed.page_files, ["open", "openat", "fdatasync"],
                      main_thread=True)
        self.assertEqual([call for call in calls if call[0] == "fdatasync"], [])
        calls = trace(self.undisturbed.page_files, ["fdatasync", "clone", "clone3"],
                      arguments=ONE_JOB)
        self.assertEqual([name for name, _, _ in calls], ["fdatasync"] * 12)

    def test_every_sync_fails_once(self):
        # Each output's sync, and each of the directory's (one before each
        # deletion), is made to fail by the file it is of, so that one job
        # and several meet the same failure.
        undisturbed = self.undisturbed
        numbers = undisturbed.numbers
        positions = [(name, 1) for name in sorted(undisturbed.outputs, key=page_of)]
        positions += [("paper", k) for k in range(1, len(numbers) + 1)]

        def attempt(position):
            name, k = position
            failing = page_of(name)[0] if name != "paper" else numbers[k - 1]
            message = (DIRECTORY_NOT_DURABLE % (b"paper", b"Input/output error") if name == "paper"
                       else FILE_NOT_DURABLE % (b"paper/" + name.encode(), b"Input/output error"))
            path = name if name == "paper" else "paper/" + name
            env = shim_env(MAD2GIF_FAIL_SYNC_OF="%s:%d" % (path, k))
            with Scratch(undisturbed.page_files) as scratch:
                result = run(scratch.dir, env)
                assert_as_serial(self, scratch, result, undisturbed.page_files,
                                 lambda serial: run(serial.dir, env, arguments=ONE_JOB))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, stdout_of_failed_deletion(numbers, failing), message))
                self.assertEqual([n for n in numbers if scratch.exists("news%d.mad" % n)],
                                 [n for n in numbers if n >= failing])
                checks.assert_nothing_lost(scratch, undisturbed)
                # Every output made is complete, but the one whose sync
                # failed: that one is gone.
                for output in undisturbed.outputs:
                    if scratch.exists(output):
                        self.assertTrue(undisturbed.exact(scratch, output), output)
                self.assertFalse(name != "paper" and scratch.exists(name))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "directory failed" if name == "paper" else "output failed"

        outcomes = sweep(self, positions, attempt)
        report("sync failures (two sample files; EIO at each output's sync and at each of the "
               "directory's): %d positions tried; %s" % (len(positions), counted(outcomes)))

    def test_a_failed_write_back_start_changes_nothing(self):
        undisturbed = self.undisturbed
        count = len(trace(undisturbed.page_files, ["sync_file_range"], arguments=ONE_JOB))
        self.assertEqual(count, 12)

        def attempt(n):
            with Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "sync_file_range", "EIO", n, ONE_JOB)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, undisturbed.stdout, b""))
                checks.assert_converted_all(scratch, undisturbed)
                return "write-back not started, status 0"

        outcomes = sweep(self, range(1, count + 1), attempt)
        report("write-back failures (EIO at each of the %d sync_file_range calls, one job): %s"
               % (count, counted(outcomes)))


if __name__ == "__main__":
    main()
