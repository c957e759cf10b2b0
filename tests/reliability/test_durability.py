"""Outputs on the disk before their page file is deleted. From the system
calls of a run: for every deleted page file, each of its six outputs is
synced after its last write, and so is the paper/ directory after the last
of their names was made, all before the deletion. And a sync that fails,
at each sync of a run (EIO), or a descriptor that cannot be kept for it
(EMFILE at each dup), ends the run with status 1 and a message naming the
file or the directory, the page file intact; a run without the fault
converts it. The syncs run while the next page file is converted, so that
a failed one is reported after the next page file's pages, which stays
too. Starting an output's write-back early is only a head start:
when it fails, the run goes on."""
import re
import unittest

from batch_support import (DIRECTORY_NOT_DURABLE, FILE_NOT_DURABLE, ONE_JOB, Scratch, Undisturbed, assert_as_serial, checks, counted, fd_path, injected_run, main, output_names,
                           page_of, quoted, report, run, sample_page_files, shim_env, stdout_until,
                           sweep, trace)

SYNCS = ("fdatasync", "fsync")


class DurabilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(sample_page_files())

    def test_outputs_and_directory_are_synced_after_their_last_write_before_the_deletion(self):
        calls = trace(self.undisturbed.page_files,
                      ["openat", "write", "close", "linkat", "sync_file_range", "fdatasync",
                       "fsync", "unlink", "unlinkat"], paths=True)
        # An output's name is the last quoted argument of its linkat.
        named = [(i, name, fd_path(arguments),
                  re.findall(r'"([^"]*)"', arguments)[-1] if '"' in arguments else None)
                 for i, (name, arguments, _) in enumerate(calls)]
        deletions = [(i, int(re.fullmatch(r"paper/news(\d+)\.mad", path).group(1)))
                     for i, name, _, path in named
                     if name in ("unlink", "unlinkat") and path and path.endswith(".mad")]
        self.assertEqual([number for _, number in deletions], self.undisturbed.numbers)
        for at, number in deletions:
            outputs = ["paper/" + name for name in output_names(number)]
            for output in outputs:
                last_write = max(i for i, name, fd, _ in named if name == "write" and fd == output)
                synced = [i for i, name, fd, _ in named[last_write:at] if name in SYNCS and fd == output]
                self.assertTrue(synced, "%s is not synced after its last write, before the deletion"
                                % output)
            last_name = max(i for i, name, _, path in named if name == "linkat" and path in outputs)
            # fsync: POSIX does not promise that fdatasync of a directory
            # makes its entries durable.
            synced = [i for i, name, fd, _ in named[last_name:at] if name == "fsync" and fd == "paper"]
            self.assertTrue(synced, "paper/ is not synced after the names of news%d's outputs"
                            % number)

    def assert_sync_failed(self, scratch, result, number, message):
        """A sync of page file `number` failed: it is reported after the
        pages of the next page file, or at the end of the run when there is
        none, and both page files stay, their outputs complete."""
        undisturbed = self.undisturbed
        later = [n for n in undisturbed.numbers if n > number][:1]
        self.assertEqual((result.status, result.stderr), (1, message))
        self.assertEqual(result.stdout, stdout_until(undisturbed.numbers, later[0], 6)
                         if later else undisturbed.stdout)
        checks.assert_nothing_lost(scratch, undisturbed)
        for n in undisturbed.numbers:
            self.assertEqual(scratch.exists("news%d.mad" % n), n >= number, n)
        for n in undisturbed.numbers:
            for output in output_names(n):
                self.assertEqual(undisturbed.exact(scratch, output), n <= (later or [number])[0],
                                 output)
        checks.assert_rerun_completes(scratch, undisturbed)

    def test_every_sync_fails_once(self):
        undisturbed = self.undisturbed
        calls = trace(undisturbed.page_files, ["sync_file_range", "fdatasync", "fsync"], paths=True)
        # (what fails, which call of it, the path of its descriptor), and
        # the output each serves. The syncs are counted together, across
        # threads, by the fault shim; the directory's sync serves the
        # outputs synced just before it.
        positions, owners, seen = [], [], {}
        for name, arguments, _ in calls:
            what = "sync" if name in SYNCS else name
            seen[what] = seen.get(what, 0) + 1
            path = fd_path(arguments)
            if path.endswith(".gif"):
                owner = page_of(path[len("paper/"):])
                if what == "sync":
                    synced = owner
            if path == "paper" or path.endswith(".gif"):
                positions.append((what, seen[what], path))
                owners.append(synced if path == "paper" else owner)

        def attempt(index):
            what, n, path = positions[index]
            number, page = owners[index]
            with Scratch(undisturbed.page_files) as scratch:
                if what == "sync":
                    count_file = scratch.path("../syncs")
                    result = run(scratch.dir, shim_env(MAD2GIF_FAIL_SYNC=n,
                                                       MAD2GIF_SYNC_COUNT=count_file))
                    # The failed sync was the last: nothing more of an
                    # unfinished deletion is worth the wait.
                    with open(count_file) as f:
                        self.assertEqual(int(f.read()), n)
                    assert_as_serial(self, scratch, result, undisturbed.page_files,
                                     lambda serial: run(serial.dir, shim_env(MAD2GIF_FAIL_SYNC=n),
                                                        arguments=ONE_JOB))
                    if path == "paper":
                        message = DIRECTORY_NOT_DURABLE % (b"paper", b"Input/output error")
                    else:
                        message = FILE_NOT_DURABLE % (path.encode(), b"Input/output error")
                    self.assert_sync_failed(scratch, result, number, message)
                    return "%s failed, status 1" % ("directory" if path == "paper" else "output")
                result = injected_run(scratch, what, "EIO", n)
                assert_as_serial(self, scratch, result, undisturbed.page_files,
                                 lambda serial: injected_run(serial, what, "EIO", n, ONE_JOB))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, undisturbed.stdout, b""))
                checks.assert_converted_all(scratch, undisturbed)
                return "write-back not started, status 0"

        outcomes = sweep(self, range(len(positions)), attempt)
        tried = {what: [p[0] for p in positions].count(what) for what in sorted(seen)}
        report("sync failures (two sample files; EIO at each of the %d syncs and at each of "
               "the %d sync_file_range calls): %d positions tried; %s"
               % (tried["sync"], tried["sync_file_range"], len(positions), counted(outcomes)))
        self.assertEqual(tried, {"sync": 14, "sync_file_range": 12})


if __name__ == "__main__":
    main()
