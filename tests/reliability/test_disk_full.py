"""The disk filling up at every size that an output can reach: each run
gets a file-size limit of L bytes, with SIGXFSZ ignored, so that a write
beyond it stops short and the next one fails with EFBIG, as on a full disk.

With L below an output's size, the run stops at that output with status 1
and the writer's exact message for a failed write, nothing of the output
has its name (the first L bytes went into a file that never got one) and
the page file is in place; with L at or above every size, the run is an
undisturbed one. A rerun converts what is left. (The limit is the file's
own, so no page file deleted earlier or later moves it.)"""
import os
import unittest

from batch_support import (GIF_DISK_FULL, NUMBERS, ONE_JOB, Scratch, Undisturbed, assert_as_serial,
                           checks, counted, file_size_limit, main, output_names, page_of, programs,
                           report, run, sample_page_files, small_page_files, sweep, writer_failure)


class DiskFullTest(unittest.TestCase):
    def sweep_limits(self, undisturbed, limits):
        outputs = sorted(undisturbed.outputs, key=page_of)

        def attempt(limit):
            with Scratch(undisturbed.page_files) as scratch:
                result = run(scratch.dir, preexec_fn=file_size_limit(limit))
                stopped = next((name for name in outputs
                                if len(undisturbed.outputs[name]) > limit), None)
                if stopped is None:
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    return "status 0", None
                message = writer_failure(GIF_DISK_FULL, "paper/" + stopped, "File too large")
                number, page = page_of(stopped)
                checks.assert_stopped_at(scratch, undisturbed, result, number, page, message)
                self.assertFalse(scratch.exists(stopped))
                assert_as_serial(checks, scratch, result, undisturbed.page_files,
                                 lambda serial: run(serial.dir, preexec_fn=file_size_limit(limit),
                                                    arguments=ONE_JOB))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "status 1 in news%d" % number, stopped

        results = sweep(self, limits, attempt)
        return [outcome for outcome, _ in results], {stopped for _, stopped in results}

    def test_every_size_of_small_outputs(self):
        # One page file, whose outputs grow from page to page, so that
        # every page is the one stopped by some limits: each run is
        # followed by a rerun of the whole file, and two files would double
        # the cost of some 2,000 positions. Limits that stop the second of
        # two files are in the sample sweep below.
        number = NUMBERS[0]
        undisturbed = Undisturbed({number: small_page_files()[number]})
        sizes = [len(undisturbed.outputs[name]) for name in output_names(number)]
        self.assertEqual(sizes, sorted(sizes))
        # Under the sanitizers, which make each run slower, every 7th size
        # and those next to the end of each output: every page is still
        # stopped, with the byte it lacks and further off.
        step = 7 if programs.sanitized else 1
        limits = sorted(set(range(0, sizes[-1] + 2, step)) | {size + d for size in sizes
                                                              for d in (-1, 0, 1)})
        outcomes, stopped = self.sweep_limits(undisturbed, limits)
        report("disk full (%s from 0 to %d bytes, outputs of %d to %d bytes): "
               "%d positions tried; %s"
               % ("every 7th limit and each output size -1, 0, +1" if step > 1 else "every limit",
                  sizes[-1] + 1, sizes[0], sizes[-1], len(limits), counted(outcomes)))
        self.assertEqual(outcomes.count("status 0"), 2)
        self.assertEqual(stopped, set(output_names(number)) | {None})

    def test_sizes_around_the_ends_of_sample_outputs(self):
        # An output goes out in one write, which the limit cuts short: the
        # rest of it then fails.
        undisturbed = Undisturbed(sample_page_files())
        sizes = [len(data) for data in undisturbed.outputs.values()]
        limits = sorted({size + d for size in sizes for d in (-1, 0, 1)} | {0, 1, 16384})
        outcomes, _ = self.sweep_limits(undisturbed, limits)
        report("disk full (limits at and next to each output size, outputs of %d to %d "
               "bytes): %d positions tried; %s"
               % (min(sizes), max(sizes), len(limits), counted(outcomes)))
        for outcome in ("status 1 in news4", "status 1 in news7", "status 0"):
            self.assertIn(outcome, outcomes)


if __name__ == "__main__":
    main()
