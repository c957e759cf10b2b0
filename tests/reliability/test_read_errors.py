"""A read that fails with EIO, at each read of a page file in a run. The
run then ends as after a failure of the writer: the Datei line of that page
file, a message that names it and the system's reason, status 1; the page
file untouched, nothing written for it; a run without the fault converts
it. A short file is no error: its end is not a failed read. A read that a
signal interrupts (EINTR) is no failure either: it is made again.

Each page of a page file is read by its own task, in one pread at its
place in the file, and another where the page ends early. The reads are
those of a trace of the undisturbed run, by file and offset; the fault
shim fails the read of that file at that offset whichever thread makes it,
so that a run of one job and one of several meet the same fault."""
import os
import re
import unittest

from batch_support import (NUMBERS, ONE_JOB, PAGE, READ_FAILED, Scratch, Undisturbed,
                           assert_as_serial, checks, counted, fd_path, injected_run, main, report,
                           run, sample_page_files, shim_env, sweep, trace)


class ReadErrorTest(unittest.TestCase):
    def test_every_read_of_a_page_file_fails_once(self):
        page_files = sample_page_files()
        # The second file ends inside its fourth page: that page's bytes
        # come in one read and its end in another, which may fail as well,
        # and so may the reads of the two pages beyond its end.
        short = NUMBERS[1]
        page_files[short] = page_files[short][:3 * PAGE + 12345]
        undisturbed = Undisturbed(page_files)
        reads = [(fd_path(arguments), int(arguments.rsplit(", ", 1)[1].rstrip(")")))
                 for _, arguments, _ in trace(page_files, ["pread64"], paths=True)]
        page_reads = [(name, at) for name, at in reads
                      if name and re.fullmatch(r"paper/news\d+\.mad", name)]

        def attempt(read):
            name, at = read
            env = shim_env(MAD2GIF_FAIL_READ_OF="%s:%d" % (name, at))
            with Scratch(page_files) as scratch:
                result = run(scratch.dir, env)
                number = int(re.fullmatch(r"paper/news(\d+)\.mad", name).group(1))
                message = READ_FAILED % (name.encode(), b"Input/output error")
                checks.assert_stopped_at(scratch, undisturbed, result, number, 0, message)
                assert_as_serial(checks, scratch, result, page_files,
                                 lambda serial: run(serial.dir, env, arguments=ONE_JOB))
                checks.assert_rerun_completes(scratch, undisturbed)
                return os.path.basename(name)

        outcomes = sweep(self, page_reads, attempt)
        report("read errors (EIO at each of the %d reads of page files): failed page files: %s"
               % (len(page_reads), counted(outcomes)))
        # A read for each page; for the short file one more, its end.
        self.assertEqual(sorted(outcomes),
                         ["news%d.mad" % NUMBERS[0]] * 6 + ["news%d.mad" % short] * 7)

    def test_an_interrupted_read_of_a_page_file_is_made_again(self):
        page_files = sample_page_files()
        undisturbed = Undisturbed(page_files)
        reads = [fd_path(arguments) for _, arguments, _ in trace(page_files, ["pread64"], paths=True)]
        first = next(n for n, name in enumerate(reads, 1)
                     if name and re.fullmatch(r"paper/news\d+\.mad", name))
        with Scratch(page_files) as scratch:
            result = injected_run(scratch, "pread64", "EINTR", first)
            self.assertEqual((result.status, result.stdout, result.stderr),
                             (0, undisturbed.stdout, b""))
            checks.assert_converted_all(scratch, undisturbed)

    def test_a_page_file_read_in_pieces_is_put_together_in_order(self):
        # The system may give a read fewer bytes than asked for; the next
        # read goes on from there.
        undisturbed = Undisturbed(sample_page_files())
        for piece in (1000, 65537):
            for jobs in (ONE_JOB, ()):
                with self.subTest(piece=piece, jobs=jobs), Scratch(undisturbed.page_files) as scratch:
                    result = run(scratch.dir, shim_env(MAD2GIF_SHORT_READS=piece), arguments=jobs)
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)


if __name__ == "__main__":
    main()
