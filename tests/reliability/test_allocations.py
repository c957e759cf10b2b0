"""An allocation that fails, at every allocation of a run of two page files,
with one job and with the default jobs:
the fault shim returns NULL at the N-th call of malloc, calloc or realloc,
those inside the C library included.

Each run ends in one of the documented ways: status 253 with the export's
own message (the palette); status 1 with the writer's message (its records,
its string table, its copy of the colour table: "Speicher fehlt"; the
output's stream: "Konnte Datei nicht öffnen"); status 0 with every output
exact, when the C library gets by without the block (a stream buffer).
Loading a page file allocates nothing, so no page file is skipped for want
of memory. A rerun converts what is left.

And nothing is left allocated: every run is made under valgrind in the
plain build, under LeakSanitizer in the sanitizer build, either of which
turns a leak into a failure of the run. (Memory still reachable when the
process ends after a failure, the open page file's stream, is no leak.)"""
import os
import re
import subprocess
import unittest

from batch_support import (FAIL_NO_MEMORY, GIF_MEMORY, GIF_OPEN, ONE_JOB, Run, Scratch, Undisturbed,
                           checks, counted, full_env, main, programs, report, shim_env,
                           small_page_files, snapshot, sweep, writer_failure)

LEAK_STATUS = 99


def leak_checked_run(scratch, jobs, **shim_settings):
    env = shim_env(MAD2GIF_SHIM_PROGRAM=os.path.basename(programs.mad2gif), **shim_settings)
    command = [programs.mad2gif, *jobs]
    if programs.sanitized:
        env["ASAN_OPTIONS"] += ":detect_leaks=1:exitcode=%d" % LEAK_STATUS
    else:
        # The shim keeps its own heap functions under valgrind (valgrind
        # replaces those of every library by default) and is passive in
        # valgrind's launcher.
        command = ["valgrind", "--quiet", "--soname-synonyms=somalloc=nonexistent.so",
                   "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                   "--error-exitcode=%d" % LEAK_STATUS] + command
    done = subprocess.run(command, cwd=scratch.dir, env=full_env(env), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    return Run(done.returncode, done.stdout, done.stderr)


class AllocationTest(unittest.TestCase):
    def sweep_allocations(self, undisturbed, jobs):
        """Fails each allocation of a run with the given jobs once, and one
        more; gives each run's outcome and what it left in paper/."""
        with Scratch(undisturbed.page_files) as scratch:
            count_file = os.path.join(scratch.dir, "count")
            result = leak_checked_run(scratch, jobs, MAD2GIF_ALLOC_COUNT=count_file)
            self.assertEqual((result.status, result.stderr), (0, b""))
            with open(count_file) as f:
                allocations = int(f.read())

        def attempt(n):
            with Scratch(undisturbed.page_files) as scratch:
                result = leak_checked_run(scratch, jobs, MAD2GIF_FAIL_ALLOC=n)
                left = snapshot(scratch, result)
                if result.status == 0:
                    self.assertEqual((result.stdout, result.stderr), (undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    return "status 0, all converted", left
                page, number = map(int, re.findall(rb"Seite (\d): paper/news(\d+)_",
                                                   result.stdout)[-1])
                output = "paper/news%d_%d.gif" % (number, page)
                self.assertIn((result.status, result.stderr), (
                    (253, FAIL_NO_MEMORY),
                    (1, writer_failure(GIF_MEMORY, output, "Cannot allocate memory")),
                    (1, writer_failure(GIF_OPEN, output, "Cannot allocate memory"))))
                checks.assert_stopped_at(scratch, undisturbed, result, number, page, result.stderr)
                if result.status == 253:
                    # The palette comes first: the page has no file yet.
                    self.assertFalse(scratch.exists("news%d_%d.gif" % (number, page)))
                checks.assert_rerun_completes(scratch, undisturbed)
                return "status %d, %s" % (result.status,
                                          result.stderr.decode("cp437").strip().split("\n")[0]), left

        return allocations, sweep(self, range(1, allocations + 2), attempt)

    def test_every_allocation_fails_once_and_nothing_leaks(self):
        undisturbed = Undisturbed(small_page_files())
        allocations, results = self.sweep_allocations(undisturbed, ONE_JOB)
        outcomes = [outcome for outcome, _ in results]
        report("allocation failures, one job (each of the %d allocations of a run, and one more; "
               "leaks checked by %s): %d positions tried; %s"
               % (allocations, "LeakSanitizer" if programs.sanitized else "valgrind",
                  len(outcomes), counted(outcomes)))
        # Each way of ending was met: twelve palettes, and twelve streams of
        # the writer into memory, each two blocks (its record and the C
        # library's stream).
        self.assertEqual(outcomes.count("status 253, saveGIF: Zu wenig Speicher."), 12)
        self.assertEqual(outcomes.count("status 1, GIF-Fehler: Konnte Datei nicht öffnen."), 24)
        self.assertIn("status 1, GIF-Fehler: Speicher fehlt.", outcomes)
        self.assertIn("status 0, all converted", outcomes)
        self.assertEqual(outcomes[-1], "status 0, all converted")

        # With several jobs the workers allocate in the order they happen to
        # run, so a place in the run is no particular allocation. But every
        # run ends, byte for byte, as a run of one job does when some
        # allocation fails: a page that a worker could not make, the driver
        # makes itself, and the allocations of the workers' own machinery
        # only cost the run its threads. A single failure therefore never
        # ends a run in a worker: the runs that fail are those whose failed
        # allocation was the main thread's, before any page was encoded.
        serial_ends = [left for _, left in results]
        allocations, results = self.sweep_allocations(undisturbed, ())
        unmatched = [n for n, (_, left) in enumerate(results, 1) if left not in serial_ends]
        outcomes = [outcome for outcome, _ in results]
        report("allocation failures, default jobs (each of the %d allocations of a run, and one "
               "more): %d positions tried; %s" % (allocations, len(outcomes), counted(outcomes)))
        self.assertEqual(unmatched, [], "runs that end as no run of one job does")
        self.assertNotIn("status 253, saveGIF: Zu wenig Speicher.", outcomes)
        self.assertGreater(outcomes.count("status 0, all converted"), allocations // 2)


if __name__ == "__main__":
    main()
