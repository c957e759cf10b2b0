"""A write that fails, at every write system call of a run, once with EIO
and once with ENOSPC; a write that the system takes only in part; and an
open that fails, at every open of a page file or an output.

Each run ends with status 1 and the writer's exact message, with the page
file in place and nothing under the failed output's name, or with status
0 and every output exact; a run without the fault then converts what is
left. The calls are counted in a run of one job, which makes them all in
one thread and in the order of the driver's story; a run of several jobs
makes the same calls in other threads (the writes and opens of the
outputs), which the shim's faults and the limits of the other tests reach."""
import os
import unittest

from batch_support import (DIRECTORY_NOT_LOCKED, GIF_DISK_FULL, GIF_OPEN, ONE_JOB, READ_FAILED,
                           STDOUT_FAILED, Scratch, Undisturbed, checks, counted,
                           injected_run, main, page_of, quoted, report, run,
                           sample_page_files, shim_env, sweep, trace, writer_failure,
                           writes_by_file)

REASONS = {"EIO": "Input/output error", "ENOSPC": "No space left on device"}


class WriteErrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(sample_page_files())

    def sweep_writes(self, undisturbed, faults):
        """Fails each write of a run once with each fault; returns the
        outcomes and the sizes of each output's writes."""
        writes, sizes = writes_by_file(undisturbed.page_files, ONE_JOB)

        def attempt(position):
            fault, n = position
            target = writes[n - 1][0]
            with Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "write", fault, n, ONE_JOB)
                # Which of this file's writes it is.
                index = [w[0] for w in writes[:n]].count(target) - 1
                if target == "stdout":
                    # Each progress line goes out in a write of its own; a
                    # line that cannot be written is lost and the run goes
                    # on, every page file converted and deleted, but it
                    # ends as a failure.
                    self.assertEqual((result.status, result.stderr),
                                     (1, STDOUT_FAILED % REASONS[fault].encode()))
                    start = sum(sizes["stdout"][:index])
                    self.assertEqual(result.stdout, undisturbed.stdout[:start]
                                     + undisturbed.stdout[start + sizes["stdout"][index]:])
                    checks.assert_converted_all(scratch, undisturbed)
                    return "status 1, progress line lost"
                number, page = page_of(target)
                message = writer_failure(GIF_DISK_FULL, "paper/" + target, REASONS[fault])
                checks.assert_stopped_at(scratch, undisturbed, result, number, page, message)
                self.assertFalse(scratch.exists(target))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "status 1, disk full"

        positions = [(fault, n) for fault in faults for n in range(1, len(writes) + 1)]
        outcomes = sweep(self, positions, attempt)
        self.assertEqual(sorted(sizes), sorted(list(undisturbed.outputs) + ["stdout"]))
        return positions, outcomes, sizes

    def test_every_write_fails_once(self):
        positions, outcomes, sizes = self.sweep_writes(self.undisturbed, ("EIO", "ENOSPC"))
        report("write errors (EIO and ENOSPC at each of the %d writes of two sample files): "
               "%d positions tried; %s" % (len(positions) // 2, len(positions), counted(outcomes)))
        # Each output goes out from memory in one write.
        self.assertEqual({len(sizes[name]) for name in self.undisturbed.outputs}, {1})

    def test_writes_taken_in_part_give_the_whole_file(self):
        # The system may take any write only in part; the rest follows in
        # the next, until the file is whole.
        for piece in (1000, 4097, 65536):
            with self.subTest(piece=piece), Scratch(self.undisturbed.page_files) as scratch:
                for jobs in (ONE_JOB, ()):
                    result = run(scratch.dir, shim_env(MAD2GIF_SHORT_WRITES=piece),
                                 arguments=jobs)
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, self.undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, self.undisturbed)
                    for number, data in self.undisturbed.page_files.items():
                        scratch.write_page_file(number, data)

    def test_every_open_of_a_page_file_or_an_output_fails_once(self):
        undisturbed = self.undisturbed
        # An output is first an unnamed file in paper/ (O_TMPFILE), made
        # in page order, after the one unnamed file that the run makes to
        # learn whether the file system has them. Names in paper/ are
        # opened relative to it.
        outputs = iter(["probe"] + sorted(undisturbed.outputs, key=page_of))
        paths = ["paper/" + next(outputs) if "O_TMPFILE" in arguments else
                 quoted(arguments) if arguments.startswith("AT_FDCWD") else
                 "paper/" + quoted(arguments)
                 for _, arguments, _ in trace(undisturbed.page_files, ["openat"],
                                              arguments=ONE_JOB)]
        denied = b"Permission denied"

        def attempt(n):
            name = os.path.basename(paths[n - 1])
            with Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "openat", "EACCES", n, ONE_JOB)
                if name == "probe":
                    # Refused for another reason than the file system's, it
                    # says nothing about unnamed files: they are made.
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    return "probe refused"
                if name == "paper":
                    # Opened for the lock, before anything else, and held
                    # for the outputs and the directory's syncs.
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (1, b"", DIRECTORY_NOT_LOCKED % (b"paper", denied)))
                    checks.assert_rerun_completes(scratch, undisturbed)
                    return "directory not locked"
                if name.endswith(".gif"):
                    number, page = page_of(name)
                    message = writer_failure(GIF_OPEN, "paper/" + name, "Permission denied")
                    checks.assert_stopped_at(scratch, undisturbed, result, number, page, message)
                    self.assertFalse(scratch.exists(name))
                    checks.assert_rerun_completes(scratch, undisturbed)
                    return "output not created"
                # A page file that cannot be opened ends the run like a read
                # error; a name that the open refuses but that holds no file
                # (stat tells) is no page file.
                number = int(name[len("news"):-len(".mad")])
                if number not in undisturbed.numbers:
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    return "no page file of that name"
                message = READ_FAILED % (b"paper/" + name.encode(), denied)
                checks.assert_stopped_at(scratch, undisturbed, result, number, 0, message)
                checks.assert_rerun_completes(scratch, undisturbed)
                return "page file not opened"

        positions = [n for n in range(1, len(paths) + 1)
                     if paths[n - 1] == "paper" or paths[n - 1].startswith("paper/")]
        outcomes = sweep(self, positions, attempt)
        report("open errors (EACCES at each open of paper/ and in it): %d positions tried; %s"
               % (len(positions), counted(outcomes)))
        self.assertEqual(len(positions), 1 + 1 + 99 + 12)


if __name__ == "__main__":
    main()
