"""Memory use does not grow from page to page: a run over 99 page files
(594 pages) makes its large blocks (a page's record, a buffer of pixels)
as often as a run over 10, with one job or several; with one job it makes
the same blocks for every page file and stays below its peak bound; and a
run under a leak checker finds nothing left behind. Nor do open files: 99 page files go through in a
handful of descriptors. Nothing here depends on the machine's load: the
counts are the program's own, and one job's peak is that of one thread."""
import ctypes
import os
import resource
import shutil
import subprocess

from batch_support import ONE_JOB, BatchTestCase, file_output, main, programs, run, shim_env

# The bound the converter is built to: the page file, one page's pixels and
# GIF file, the writer's tables and the threads' stacks, with room to spare.
PEAK_LIMIT_KIB = 8 * 1024
ADDR_NO_RANDOMIZE = 0x0040000
# The run needs 18 descriptors: the standard three, the lock on paper/, the
# page file being converted with its six outputs, and the one before it
# with its six, held until they are synced and it is deleted. (Where it has
# 25, it reads the next page file ahead too.) A page file or an output left
# open behind would use up the spare ones within a few of the 99 page files.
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
        set size of that run in KiB and its number of blocks of 64 KiB or
        more."""
        self.new_paper()
        for number in range(1, count + 1):
            os.link(self.sample, self.path("news%d.mad" % number))
        peak_file = os.path.join(self.dir, "peak")
        large_file = os.path.join(self.dir, "large")
        count_file = os.path.join(self.dir, "count")
        result = run(self.dir, shim_env(MAD2GIF_PEAK_RSS=peak_file, MAD2GIF_LARGE_ALLOCS=large_file,
                                        MAD2GIF_ALLOC_COUNT=count_file),
                     fixed_layout, arguments=jobs)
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
        with open(large_file) as f:
            large = int(f.read())
        with open(count_file) as f:
            blocks = int(f.read())
        return int(kib), large, blocks

    def new_paper(self):
        shutil.rmtree(self.paper)
        os.mkdir(self.paper)

    def test_large_blocks_are_made_once_a_run(self):
        # The only large block a page needs of its own is the writer's
        # string table (344 KiB). A page's record, a worker's pixels or the
        # page file's bytes made again for each page file would add to the
        # count with every file.
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                _, ten, _ = self.run_measured(10, jobs)
                _, ninety_nine, _ = self.run_measured(99, jobs)
                self.assertEqual(ninety_nine - ten, (99 - 10) * 6)

    # With one job, every page file costs the same blocks, whatever came
    # before: a block lost or made again for each page, however small,
    # would show in the count. (The peak moves by some 200 KiB with the
    # machine's load even in a run of one thread, so it is held only to its
    # bound.)
    def test_594_pages_cost_what_60_do(self):
        _, _, ten = self.run_measured(10, ONE_JOB)
        _, _, eleven = self.run_measured(11, ONE_JOB)
        peak, _, ninety_nine = self.run_measured(99, ONE_JOB)
        self.assertEqual(ninety_nine - ten, (99 - 10) * (eleven - ten))
        if not programs.sanitized:
            print("\npeak RSS, one job, 99 page files: %d KiB" % peak)
            self.assertLessEqual(peak, PEAK_LIMIT_KIB)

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
