"""A write that fails, at every write system call of a run, once with EIO
and once with ENOSPC; and an open that fails, at every open of a page file
or an output. A transient error in the middle of a GIF file is the case in
which the C library drops a buffer of the file and only the stream's error
indicator remembers it: no run may then end with status 0 and a short file.

Each run ends with status 1 and the writer's exact message, with the page
file in place, or with status 0 and every output exact; a run without the
fault then converts what is left."""
import os
import re
import unittest

from batch_support import (DIRECTORY_NOT_DURABLE, DIRECTORY_NOT_LOCKED, GIF_CLOSE, GIF_OPEN,
                           ONE_JOB, READ_FAILED, STDOUT_FAILED, Scratch, Undisturbed,
                           assert_as_serial, checks, counted, injected_run, main,
                           message_for_failed_write, output_names, page_of, quoted, report,
                           sample_page_files, sweep, trace, trailer_page_file, writer_failure,
                           writes_by_file)

REASONS = {"EIO": "Input/output error", "ENOSPC": "No space left on device"}


class WriteErrorTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(sample_page_files())

    def sweep_writes(self, undisturbed, faults):
        """Fails each write of a run once with each fault; returns the
        outcomes and the sizes of each output's writes."""
        writes, sizes = writes_by_file(undisturbed.page_files)

        def attempt(position):
            fault, n = position
            target = writes[n - 1][0]
            with Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "write", fault, n)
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
                    assert_as_serial(checks, scratch, result, undisturbed.page_files,
                                     lambda serial: injected_run(serial, "write", fault, n, ONE_JOB))
                    return "status 1, progress line lost"
                number, page = page_of(target)
                message = message_for_failed_write(sizes[target], index, "paper/" + target,
                                                   REASONS[fault])
                checks.assert_stopped_at(scratch, undisturbed, result, number, page, message)
                # The broken file of the failed page too.
                assert_as_serial(checks, scratch, result, undisturbed.page_files,
                                 lambda serial: injected_run(serial, "write", fault, n, ONE_JOB))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "status 1, " + ("close" if message.startswith(GIF_CLOSE) else "disk full")

        positions = [(fault, n) for fault in faults for n in range(1, len(writes) + 1)]
        outcomes = sweep(self, positions, attempt)
        self.assertEqual(sorted(sizes), sorted(list(undisturbed.outputs) + ["stdout"]))
        return positions, outcomes, sizes

    def test_every_write_fails_once(self):
        positions, outcomes, sizes = self.sweep_writes(self.undisturbed, ("EIO", "ENOSPC"))
        report("write errors (EIO and ENOSPC at each of the %d writes of two sample files): "
               "%d positions tried; %s" % (len(positions) // 2, len(positions), counted(outcomes)))
        # Every output went out in more than one write, so that buffers
        # failed in the middle of files as well as at the close.
        self.assertTrue(all(len(sizes[name]) > 1 for name in self.undisturbed.outputs))

    def test_a_buffer_lost_in_the_trailers_write_is_reported(self):
        # Outputs of exactly two buffers and a byte: the second buffer goes
        # out in an unchecked write, and only the stream's error indicator
        # can tell the close that it was lost.
        undisturbed = Undisturbed({4: trailer_page_file()})
        positions, outcomes, sizes = self.sweep_writes(undisturbed, ("EIO",))
        report("write errors (EIO at each of the %d writes of six outputs that end with a flush "
               "set off by the trailer): %d positions tried; %s"
               % (len(positions), len(positions), counted(outcomes)))
        self.assertEqual({tuple(sizes[name]) for name in undisturbed.outputs}, {(16384, 16384, 1)})
        self.assertEqual(outcomes.count("status 1, close"), 12)

    def test_every_open_of_a_page_file_or_an_output_fails_once(self):
        undisturbed = self.undisturbed
        paths = [quoted(arguments) for _, arguments, _ in trace(undisturbed.page_files, ["openat"])]
        denied = b"Permission denied"

        def attempt(n):
            name = os.path.basename(paths[n - 1])
            with Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "openat", "EACCES", n)
                assert_as_serial(checks, scratch, result, undisturbed.page_files,
                                 lambda serial: injected_run(serial, "openat", "EACCES", n, ONE_JOB))
                if name == "paper" and n == positions[0]:
                    # Opened for the lock, before anything else.
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (1, b"", DIRECTORY_NOT_LOCKED % (b"paper", denied)))
                    checks.assert_rerun_completes(scratch, undisturbed)
                    return "directory not locked"
                if name == "paper":
                    # Opened to sync the names of the six outputs of the
                    # page file opened last, all of them complete.
                    number = int(re.findall(r"news(\d+)\.mad", " ".join(paths[:n]))[-1])
                    message = DIRECTORY_NOT_DURABLE % (b"paper", denied)
                    checks.assert_stopped_at(scratch, undisturbed, result, number, 6, message)
                    self.assertTrue(all(undisturbed.exact(scratch, p) for p in output_names(number)))
                    checks.assert_rerun_completes(scratch, undisturbed)
                    return "directory not opened for its sync"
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
        self.assertEqual(len(positions), 1 + 99 + 12 + 2)


if __name__ == "__main__":
    main()
