"""Outputs on the disk before their page file is deleted. From the system
calls of a run: for every deleted page file, each of its six outputs is
synced after its last write, and so is the paper/ directory after the last
of their names was made, all before the deletion. And a sync that fails,
at each sync of a run (EIO), ends the run with status 1 and a message
naming the file or the directory, the page file intact; a run without the
fault converts it. The syncs run while the next page files are converted,
so that a failed one is reported at a later hand-over, and the page files
after it stay too. Starting an output's write-back early is only a head
start: when it fails, the run goes on."""
import os
import re
import unittest

from batch_support import (DIRECTORY_NOT_DURABLE, FILE_NOT_DURABLE, NUMBERS, ONE_JOB, Scratch,
                           small_page_files,
                           reported_at_a_hand_over, Undisturbed, assert_as_serial, checks, counted, fd_path, injected_run, main, output_names,
                           page_of, quoted, report, run, sample_page_files, shim_env, stdout_until,
                           sweep, trace)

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
        deletions = [(i, int(re.fullmatch(r"paper/news(\d+)\.mad\.deleting", path).group(1)))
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
            last_name = max(i for i, name, _, path in named if name == "linkat" and path in outputs)
            # fsync: POSIX does not promise that fdatasync of a directory
            # makes its entries durable.
            synced = [i for i, name, fd, _ in named[last_name:at] if name == "fsync" and fd == "paper"]
            self.assertTrue(synced, "paper/ is not synced after the names of news%d's outputs"
                            % number)

    def test_the_syncs_and_deletions_run_beside_the_conversion(self):
        # Not in the main thread, which converts the next page files
        # meanwhile: there it makes no sync and touches no page file's name
        # but to open it.
        for jobs in (ONE_JOB, ()):
            calls = trace(self.undisturbed.page_files,
                          ["fdatasync", "fsync", "unlink", "unlinkat", "renameat2"],
                          main_thread=True, arguments=jobs)
            self.assertEqual([call for call in calls
                              if call[0] in ("fdatasync", "fsync", "renameat2") or ".mad" in call[1]],
                             [], jobs)
            # The other threads did them all.
            calls = trace(self.undisturbed.page_files, ["fdatasync", "renameat2"], arguments=jobs)
            self.assertEqual(sum(1 for call in calls if call[0] == "renameat2"),
                             len(self.undisturbed.numbers))

    def assert_sync_failed(self, scratch, result):
        """A sync failed: of an output of the first page file left, or of
        the directory its names are in. It is reported at a later hand-over
        or at the end of the run; that page file and every one after it
        stay, the outputs of every page file converted complete. The page
        files synced at once are those waiting, so which sync fails first
        and when it is seen depends on the timing, not what is left."""
        undisturbed = self.undisturbed
        left = [n for n in undisturbed.numbers if scratch.exists("news%d.mad" % n)]
        self.assertTrue(left, "nothing kept")
        self.assertEqual(left, [n for n in undisturbed.numbers if n >= left[0]])
        reason = b"Input/output error"
        messages = [DIRECTORY_NOT_DURABLE % (b"paper", reason)] + [
            FILE_NOT_DURABLE % (b"paper/" + name.encode(), reason) for name in output_names(left[0])]
        self.assertEqual(result.status, 1)
        self.assertIn(result.stderr, messages)
        self.assertTrue(reported_at_a_hand_over(undisturbed.numbers, left[0], result.stdout),
                        result.stdout)
        checks.assert_nothing_lost(scratch, undisturbed)
        converted = [n for n in undisturbed.numbers
                     if b"Seite 6: paper/news%d_6.gif" % n in result.stdout]
        for n in converted:
            for output in output_names(n):
                self.assertTrue(undisturbed.exact(scratch, output), output)
        checks.assert_rerun_completes(scratch, undisturbed)
        return "directory failed" if result.stderr == messages[0] else "output failed"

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
                    for jobs in ((), ONE_JOB):
                        with Scratch(undisturbed.page_files) as each:
                            made = os.path.join(each.dir, "syncs made")
                            result = run(each.dir, shim_env(MAD2GIF_FAIL_SYNC=n, MAD2GIF_SYNC_COUNT=made),
                                         arguments=jobs)
                            # Page files synced together share the
                            # directory's sync: a run that grouped them
                            # otherwise than the traced one may make fewer
                            # syncs, none of them the n-th.
                            if result.status == 0:
                                with open(made, encoding="ascii") as f:
                                    self.assertLess(int(f.read()), n, result.stderr)
                                os.unlink(made)
                                checks.assert_converted_all(each, undisturbed)
                                outcome = "no such sync, status 0"
                            else:
                                outcome = "%s, status 1" % self.assert_sync_failed(each, result)
                    return outcome
                result = injected_run(scratch, what, "EIO", n)
                assert_as_serial(self, scratch, result, undisturbed.page_files,
                                 lambda serial: injected_run(serial, what, "EIO", n, ONE_JOB))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, undisturbed.stdout, b""))
                checks.assert_converted_all(scratch, undisturbed)
                return "write-back not started, status 0"

        outcomes = sweep(self, range(len(positions)), attempt)
        self.assertIn("output failed, status 1", outcomes)
        tried = {what: [p[0] for p in positions].count(what) for what in sorted(seen)}
        report("sync failures (two sample files; EIO at each of the %d syncs and at each of "
               "the %d sync_file_range calls): %d positions tried; %s"
               % (tried["sync"], tried["sync_file_range"], len(positions), counted(outcomes)))
        # Each output's, and the directory's once for each group of page
        # files synced together: one group or two.
        syncs_of_outputs = sum(1 for what, _, path in positions if what == "sync" and path != "paper")
        self.assertEqual((syncs_of_outputs, tried["sync_file_range"]), (12, 12))
        self.assertIn(tried["sync"], (13, 14))


if __name__ == "__main__":
    main()
