"""The disk filling up at every size that an output can reach: each run
gets a file-size limit of L bytes, with SIGXFSZ ignored, so that a write
beyond it stops short and the next one fails with EFBIG, as on a full disk.

With L below an output's size, the run stops at that output with status 1
and the writer's exact message (disk full when a buffer of image data could
not go out, the close's message when only the last flush failed), the output
holds the first L bytes and the page file is in place; with L at or above
every size, the run is an undisturbed one. A rerun converts what is left."""
import itertools
import os
import unittest

from batch_support import (GIF_CLOSE, NUMBERS, ONE_JOB, Scratch, Undisturbed, assert_as_serial,
                           checks, counted, file_size_limit, main, message_for_failed_write,
                           output_names, page_of, programs, report, run, sample_page_files,
                           small_page_files, sweep, writes_by_file)

BUFFER = 16384


class DiskFullTest(unittest.TestCase):
    def sweep_limits(self, undisturbed, limits):
        writes, sizes = writes_by_file(undisturbed.page_files)
        # The outputs in the order the run writes them.
        outputs = [name for name in dict.fromkeys(w[0] for w in writes) if name != "stdout"]

        def attempt(limit):
            with Scratch(undisturbed.page_files) as scratch:
                result = run(scratch.dir, preexec_fn=file_size_limit(limit))
                stopped = next((name for name in outputs if sum(sizes[name]) > limit), None)
                if stopped is None:
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    return "status 0", None
                # The first of its writes that does not fit whole fails.
                ends = itertools.accumulate(sizes[stopped])
                index = next(i for i, end in enumerate(ends) if end > limit)
                message = message_for_failed_write(sizes[stopped], index, "paper/" + stopped,
                                                   "File too large")
                number, page = page_of(stopped)
                checks.assert_stopped_at(scratch, undisturbed, result, number, page, message)
                self.assertEqual(os.path.getsize(scratch.path(stopped)), limit)
                assert_as_serial(checks, scratch, result, undisturbed.page_files,
                                 lambda serial: run(serial.dir, preexec_fn=file_size_limit(limit),
                                                    arguments=ONE_JOB))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "status 1 (%s) in news%d" % (
                    "close" if message.startswith(GIF_CLOSE) else "disk full", number), stopped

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

    def test_sizes_around_the_buffer_boundaries_of_sample_outputs(self):
        undisturbed = Undisturbed(sample_page_files())
        sizes = [len(data) for data in undisturbed.outputs.values()]
        edges = set(range(0, max(sizes), BUFFER)) | set(sizes)
        limits = sorted({edge + d for edge in edges for d in (-1, 0, 1) if edge + d >= 0})
        outcomes, _ = self.sweep_limits(undisturbed, limits)
        report("disk full (limits at and next to each multiple of %d bytes and each output "
               "size, outputs of %d to %d bytes): %d positions tried; %s"
               % (BUFFER, min(sizes), max(sizes), len(limits), counted(outcomes)))
        # Buffers of image data failed in both files, and last flushes.
        for outcome in ("status 1 (disk full) in news4", "status 1 (disk full) in news7",
                        "status 1 (close) in news4", "status 1 (close) in news7"):
            self.assertIn(outcome, outcomes)


if __name__ == "__main__":
    main()
