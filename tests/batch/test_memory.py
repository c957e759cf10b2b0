"""Memory use does not grow from page to page: a run over 99 page files
(594 pages) peaks where a run over 10 does, and a run under a leak checker
finds nothing left behind. Nor do open files: 99 page files go through in
a handful of descriptors."""
import ctypes
import os
import resource
import shutil
import subprocess

from batch_support import ONE_JOB, BatchTestCase, file_output, main, programs, run, shim_env

# A leaked palette alone would add about 1 KiB a page, 0.6 MiB over the
# 584 extra pages; an unclosed page file 4.5 KiB a file.
ALLOWED_GROWTH_KIB = 64
ALLOWED_THREADED_GROWTH_KIB = 1024
PEAK_LIMIT_KIB = 8 * 1024
ADDR_NO_RANDOMIZE = 0x0040000
# The run needs 19 descriptors at most: the standard three, the lock on
# paper/, the page file, the output being written and the six of its page
# file kept open for their sync, and the previous page file with its six
# and the paper/ directory while they are being synced. A page file or an
# output left open behind would use up the spare one within a few of the 99
# page files.
OPEN_FILES = 20


def fixed_layout():
    # With randomised addresses the peak varies by some 100 KiB from run to
    # run; with a fixed layout it is the same for the same work.
    ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE)


class MemoryTest(BatchTestCase):
    def setUp(self):
        super().setUp()
        self.sample = os.path.join(self.dir, "sample.mad")
        subprocess.run([programs.make_pages, "sample", self.sample], check=True)

    def run_measured(self, count, jobs=()):
        """Converts `count` links to the sample; returns the peak resident
        set size of that run in KiB."""
        self.new_paper()
        for number in range(1, count + 1):
            os.link(self.sample, self.path("news%d.mad" % number))
        peak_file = os.path.join(self.dir, "peak")
        result = run(self.dir, shim_env(MAD2GIF_PEAK_RSS=peak_file), fixed_layout, arguments=jobs)
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, b"".join(file_output(n) for n in range(1, count + 1)), b""))
        # Every page came out the same as the first file's.
        names = self.listing()
        self.assertEqual(len(names), 6 * count)
        for page in range(1, 7):
            with open(self.path("news1_%d.gif" % page), "rb") as f:
                first = f.read()
            with open(self.path("news%d_%d.gif" % (count, page)), "rb") as f:
                self.assertEqual(f.read(), first)
        with open(peak_file) as f:
            kib, unit = f.read().split()
        self.assertEqual(unit, "kB")
        return int(kib)

    def new_paper(self):
        shutil.rmtree(self.paper)
        os.mkdir(self.paper)

    # The sanitizer runtime keeps memory of its own for every thread that
    # has ended (one a page file, the thread that syncs its outputs), and
    # how much depends on the machine's load: from nothing to 7 KiB a file,
    # more than a leaked palette would add. Leaks are what LeakSanitizer
    # checks in that build; the plain build, whose peak is the same for 10
    # and for 99 files, holds the bound.
    def test_peak_memory_of_594_pages_is_that_of_60(self):
        if programs.sanitized:
            self.skipTest("the sanitizer runtime's own memory grows with threads")
        ten = self.run_measured(10, ONE_JOB)
        ninety_nine = self.run_measured(99, ONE_JOB)
        print("\npeak RSS, one job: 10 page files %d KiB, 99 page files %d KiB" % (ten, ninety_nine))
        self.assertLessEqual(ninety_nine - ten, ALLOWED_GROWTH_KIB)

    # Several workers allocate in one heap in whatever order they run, so
    # the peak of the same run varies by up to some 500 KiB on a loaded
    # machine, and a longer run meets the worst order more often. So the
    # bound here is for what would grow with every page file (a page's
    # record or a worker's buffer made again, 250 KiB and more each); a
    # small block lost a page is for the leak checks, which run with the
    # default jobs too.
    def test_peak_memory_with_the_default_jobs_is_flat_and_small(self):
        if programs.sanitized:
            self.skipTest("the sanitizer runtime's own memory grows with threads")
        ten = min(self.run_measured(10) for _ in range(5))
        ninety_nine = min(self.run_measured(99) for _ in range(5))
        print("\npeak RSS, default jobs (least of 5): 10 page files %d KiB, 99 page files %d KiB"
              % (ten, ninety_nine))
        self.assertLessEqual(ninety_nine - ten, ALLOWED_THREADED_GROWTH_KIB)
        self.assertLessEqual(max(ten, ninety_nine), PEAK_LIMIT_KIB)

    def test_99_page_files_are_converted_with_20_descriptors(self):
        for number in range(1, 100):
            os.link(self.sample, self.path("news%d.mad" % number))
        result = run(self.dir, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (OPEN_FILES, OPEN_FILES)))
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"".join(file_output(n) for n in range(1, 100)))
        self.assertEqual(len(self.listing()), 6 * 99)

    def test_nothing_is_left_allocated_after_a_run(self):
        os.link(self.sample, self.path("news1.mad"))
        os.link(self.sample, self.path("news2.mad"))
        if programs.sanitized:
            # The sanitizer build checks for leaks at every exit already;
            # here it is asked for explicitly.
            command = [programs.mad2gif]
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
        else:
            command = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=all",
                       "--errors-for-leak-kinds=all", "--error-exitcode=99", programs.mad2gif]
            env = None
        done = subprocess.run(command, cwd=self.dir, env=env, capture_output=True)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, file_output(1) + file_output(2))


if __name__ == "__main__":
    main()
