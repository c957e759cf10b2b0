"""Failures: each ends the run with its exact message and status, leaves
the page file in place, and a later run converts it completely."""
import os
import resource
import shutil
import subprocess
import tempfile

from batch_support import (DELETION_FAILED, DESCRIPTORS_MISSING, FAIL_NO_MEMORY, GIF_CLOSE,
                           GIF_DISK_FULL, GIF_MEMORY, GIF_OPEN, MEMORY_MISSING, ONE_JOB,
                           PAGE_FILE_TOO_LONG, STDOUT_FAILED, PAGE, BatchTestCase,
                           stdout_of_failed_deletion, snapshot, converted_samples, file_output,
                           file_size_limit, main, programs, run, sanitizer_env, shim_env,
                           short_note, writer_failure)


# LeakSanitizer needs descriptors of its own at the exit.
def open_files(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

OLD = b"an earlier output\n"


def output_until(page):
    """What the run prints for page file 3 up to the Seite line of page."""
    text = b"\n\nDatei  : paper/news3.mad"
    for p in range(1, page + 1):
        text += b"\nSeite %d: paper/news3_%d.gif" % (p, p)
    return text


class FailureTest(BatchTestCase):
    @classmethod
    def setUpClass(cls):
        # Two sample issues and their outputs from an undisturbed run.
        cls.reference_dir = tempfile.TemporaryDirectory(prefix="mad2gif-reference-")
        cls.page_files, cls.reference = converted_samples(cls.reference_dir.name, (3, 5))

    @classmethod
    def tearDownClass(cls):
        cls.reference_dir.cleanup()

    def write_page_files(self):
        for number, data in self.page_files.items():
            self.write_page_file(number, data)

    def assert_rerun_converts_everything(self):
        result = run(self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, file_output(3) + file_output(5), b""))
        self.assertEqual(sorted(self.reference), self.listing())
        for name, data in self.reference.items():
            self.assertEqual(self.read(name), data, name)

    def test_a_failing_page_ends_the_run_and_keeps_its_page_file(self):
        page_1_size = len(self.reference["news3_1.gif"])
        # name, failing page, preparation, environment, pre-exec, message
        # (the writer's with the system's reason, or the palette's), status
        no_memory = (GIF_MEMORY, "Cannot allocate memory")
        too_large = (GIF_DISK_FULL, "File too large")
        cases = (
            ("output name is a directory", 3, "obstacle", None, None, (GIF_OPEN, "File exists"), 1),
            ("palette of page 1", 1, None, shim_env(MAD2GIF_FAIL_ALLOC="1@1024"), None,
             FAIL_NO_MEMORY, 253),
            ("palette of page 4", 4, None, shim_env(MAD2GIF_FAIL_ALLOC="7@1024"), None,
             FAIL_NO_MEMORY, 253),
            ("colour table copy", 2, None, shim_env(MAD2GIF_FAIL_ALLOC="4@1024"), None,
             no_memory, 1),
            ("string table", 1, None, shim_env(MAD2GIF_FAIL_ALLOC="1@352784"), None,
             no_memory, 1),
            ("no room at all", 1, None, None, file_size_limit(0), too_large, 1),
            ("disk full in the image data", 1, None, None, file_size_limit(20000), too_large, 1),
            ("disk full at the last byte", 1, None, None, file_size_limit(page_1_size - 1),
             too_large, 1),
            # Where the file system makes no unnamed files, the output is
            # created under its name, and removed when its page fails.
            ("disk full, no unnamed files", 1, None, shim_env(MAD2GIF_NO_TMPFILE="1"),
             file_size_limit(20000), too_large, 1),
            ("output name is a directory, no unnamed files", 3, "obstacle",
             shim_env(MAD2GIF_NO_TMPFILE="1"), None, (GIF_OPEN, "File exists"), 1),
        )
        for name, page, preparation, env, preexec, message, status in cases:
            if isinstance(message, tuple):
                message = writer_failure(message[0], "paper/news3_%d.gif" % page, message[1])
            # The shim picks an allocation by its place in the run: a place
            # in one thread's order. Every other case runs both ways too, and
            # both leave the same bytes.
            left = []
            for jobs in (ONE_JOB,) if env else (ONE_JOB, ()):
                with self.subTest(name, jobs=jobs):
                    self.new_scratch()
                    self.write_page_files()
                    for p in range(page, 7):
                        with open(self.path("news3_%d.gif" % p), "wb") as out:
                            out.write(OLD)
                    obstacle = self.path("news3_%d.gif" % page)
                    if preparation == "obstacle":
                        # Not empty, so that deleting the old output cannot
                        # remove it; creating a file there fails, even for root.
                        os.remove(obstacle)
                        os.makedirs(os.path.join(obstacle, "inside"))

                    result = run(self.dir, env, preexec, arguments=jobs)
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (status, output_until(page), message))
                    self.assertEqual(self.read("news3.mad"), self.page_files[3])
                    self.assertEqual(self.read("news5.mad"), self.page_files[5])
                    for p in range(1, page):
                        name_p = "news3_%d.gif" % p
                        self.assertEqual(self.read(name_p), self.reference[name_p], name_p)
                    # The old output of the failing page was deleted first,
                    # and nothing of the failed page took its name; later
                    # pages were never reached.
                    if preparation != "obstacle":
                        self.assertFalse(os.path.exists(obstacle))
                    for p in range(page + 1, 7):
                        self.assertEqual(self.read("news3_%d.gif" % p), OLD)
                    self.assertEqual(self.listing(), sorted(
                        ["news3.mad", "news5.mad"] + ["news3_%d.gif" % p for p in range(1, 7)
                                                      if p != page or preparation == "obstacle"]))

                    left.append(snapshot(self.scratch, result))
                    if preparation == "obstacle":
                        shutil.rmtree(obstacle)
                    self.assert_rerun_converts_everything()
            self.assertEqual(left[1:], left[:1] * (len(left) - 1), name)

    def test_a_page_file_that_cannot_be_deleted_stays_and_is_reported(self):
        # A page file is deleted after the next one's pages, and a failure
        # is reported there; the page files after it stay too. The page
        # file is checked and removed under a name of the run's own, and
        # goes back to its name when the removal fails.
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                self.new_scratch()
                self.write_page_files()
                result = run(self.dir, shim_env(MAD2GIF_KEEP_FILE="paper/news3.mad.deleting"),
                             arguments=jobs)
                self.assertEqual((result.status, result.stdout, result.stderr), (
                    1, stdout_of_failed_deletion((3, 5), 3),
                    DELETION_FAILED % (b"paper/news3.mad", b"Permission denied")))
                self.assertEqual(sorted(list(self.reference) + ["news3.mad", "news5.mad"]),
                                 self.listing())
                self.assertEqual(self.read("news3.mad"), self.page_files[3])
                for name, data in self.reference.items():
                    self.assertEqual(self.read(name), data, name)
                # Converted once more, and deleted, by the next run.
                self.assert_rerun_converts_everything()

    def test_a_failed_page_is_told_rather_than_the_failed_deletion_after_it(self):
        # The page file before goes after this one's pages, whatever they
        # came to; where its deletion fails as well, the run tells the
        # first failure, the page's, and both page files stay.
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                self.new_scratch()
                self.write_page_files()
                os.makedirs(os.path.join(self.path("news5_2.gif"), "inside"))
                result = run(self.dir, shim_env(MAD2GIF_KEEP_FILE="paper/news3.mad.deleting"),
                             arguments=jobs)
                self.assertEqual((result.status, result.stderr), (
                    1, writer_failure(GIF_OPEN, "paper/news5_2.gif", "File exists")))
                self.assertEqual(self.read("news3.mad"), self.page_files[3])
                self.assertEqual(self.read("news5.mad"), self.page_files[5])

    def test_after_a_failed_deletion_no_later_page_file_is_touched(self):
        # The next page file is converted, but not deleted; those after it
        # are never opened. The first one's note on its shortness comes
        # after its Lösche line, before the failure; the next one ends
        # before its Lösche line, so without a note.
        data = self.page_files[3][:PAGE]
        for number in range(1, 13):
            self.write_page_file(number, data)
        result = run(self.dir, shim_env(MAD2GIF_KEEP_FILE="paper/news1.mad.deleting"))
        self.assertEqual((result.status, result.stdout, result.stderr), (
            1, stdout_of_failed_deletion(range(1, 13), 1),
            short_note(1) + DELETION_FAILED % (b"paper/news1.mad", b"Permission denied")))
        self.assertEqual(sorted(n for n in self.listing() if n.endswith(".mad")),
                         sorted("news%d.mad" % n for n in range(1, 13)))
        self.assertEqual(sorted(n for n in self.listing() if n.endswith(".gif")),
                         sorted("news%d_%d.gif" % (n, p) for n in (1, 2) for p in range(1, 7)))
        self.assertEqual(self.read("news1.mad"), data)

    def test_too_few_descriptors_stop_the_run_before_the_first_pages(self):
        # The run counts the descriptors it may have before its first page
        # file: at every limit it either gets through or stops at that page
        # file's Datei line, saying how many it needs, with every file in
        # place; one job or several alike.
        for limit in range(5, 22):
            with self.subTest(limit=limit):
                ends = []
                for jobs in (ONE_JOB, ()):
                    self.new_scratch()
                    self.write_page_files()
                    result = run(self.dir, sanitizer_env(), preexec_fn=open_files(limit),
                                 arguments=jobs)
                    ends.append(snapshot(self.scratch, result))
                self.assertEqual(ends[1], ends[0])
                status, stdout, stderr, left = ends[0]
                if limit >= 18:
                    self.assertEqual((status, stdout, stderr),
                                     (0, file_output(3) + file_output(5), b""))
                    self.assertEqual(sorted(left), sorted(self.reference))
                    continue
                self.assertEqual((status, stdout, stderr),
                                 (1, b"\n\nDatei  : paper/news3.mad", DESCRIPTORS_MISSING % 18))
                self.assertEqual(left, {"news%d.mad" % n: data for n, data in self.page_files.items()})

    def test_a_kept_output_whose_close_fails_is_under_no_name(self):
        # With -k no output waits for a sync: each is closed once named. The
        # first close of a file written is the run's look for unnamed files,
        # the second the first output's.
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                self.new_scratch()
                self.write_page_files()
                result = run(self.dir, shim_env(MAD2GIF_FAIL_CLOSE=2), arguments=("-k", *jobs))
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, output_until(1), writer_failure(GIF_CLOSE, "paper/news3_1.gif",
                                                                     "Input/output error")))
                self.assertEqual(self.listing(), ["news3.mad", "news5.mad"])

    def test_keeping_the_page_files_holds_no_descriptor_of_the_outputs(self):
        # The standard three, the lock, the page file and the output being
        # written: outputs held for a sync that never comes would not fit.
        # A page file longer than six pages is kept as with -k.
        longer = b"\x55" * 4096
        too_long = b"".join(PAGE_FILE_TOO_LONG % b"paper/news%d.mad" % n for n in (3, 5, 6))
        cases = (("-k", ["-k"], b"", b""), ("longer than six pages", [], longer, too_long))
        for name, arguments, tail, notes in cases:
            with self.subTest(name):
                self.new_scratch()
                self.write_page_file(6, self.page_files[3] + tail)
                for number, data in self.page_files.items():
                    self.write_page_file(number, data + tail)
                result = run(self.dir, sanitizer_env(), preexec_fn=open_files(6),
                             arguments=arguments)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, b"".join(file_output(n, kept=True) for n in (3, 5, 6)), notes))
                for output, data in self.reference.items():
                    self.assertEqual(self.read(output), data, output)
                for p in range(1, 7):
                    self.assertEqual(self.read("news6_%d.gif" % p), self.reference["news3_%d.gif" % p])

    def test_closed_standard_descriptors_do_not_end_up_in_the_outputs(self):
        # As some daemons and cron start programs: an output's descriptor
        # kept for its sync would otherwise be 1, and get the progress lines.
        for closed in ("<&- >&-", ">&-", "<&- >&- 2>&-"):
            with self.subTest(closed=closed):
                self.new_scratch()
                self.write_page_files()
                done = subprocess.run(["sh", "-c", 'exec "$0" %s' % closed, programs.mad2gif],
                                      cwd=self.dir, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(self.reference), self.listing())
                for name, data in self.reference.items():
                    self.assertEqual(self.read(name), data, name)

    def test_a_standard_output_that_cannot_be_written_fails_the_run_but_not_the_work(self):
        full = STDOUT_FAILED % b"No space left on device"
        cases = (
            ([], 1, full),
            (["--help"], 2, full),
            (["--version"], 2, full),
        )
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments), open("/dev/full", "wb") as device:
                self.new_scratch()
                self.write_page_files()
                done = subprocess.run([programs.mad2gif, *arguments], cwd=self.dir,
                                      stdout=device, stderr=subprocess.PIPE)
                self.assertEqual((done.returncode, done.stderr), (status, message))
                # The conversion went on past the lost lines, to the end.
                self.assertEqual(self.listing(), sorted(self.reference) if not arguments else
                                 ["news3.mad", "news5.mad"])
        # A full stderr loses the notes written there, but it is no lost
        # standard output: the run's work and status are those of any run.
        with self.subTest("stderr full"), open("/dev/full", "wb") as device:
            self.new_scratch()
            self.write_page_files()
            os.mkdir(self.path("news1.mad"))  # skipped, with a note
            done = subprocess.run([programs.mad2gif], cwd=self.dir, stdout=subprocess.DEVNULL,
                                  stderr=device)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(self.listing(), sorted([*self.reference, "news1.mad"]))

    def test_a_reader_that_went_away_fails_the_run_but_not_the_work(self):
        # A pipe whose reader is gone: the lost lines are remembered, not
        # the end of the run (SIGPIPE would kill it at the first line).
        self.write_page_files()
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run([programs.mad2gif], cwd=self.dir, stdout=writer, stderr=subprocess.PIPE)
        finally:
            os.close(writer)
        self.assertEqual((done.returncode, done.stderr), (1, STDOUT_FAILED % b"Broken pipe"))
        self.assertEqual(self.listing(), sorted(self.reference))
        for name, data in self.reference.items():
            self.assertEqual(self.read(name), data, name)

    def test_an_output_beyond_the_file_size_limit_fails_like_a_full_disk(self):
        # The limit as a shell's ulimit -f sets it, SIGXFSZ at its default:
        # the write fails, the run reports it and keeps the page file.
        first = min(self.reference)
        limit = len(self.reference[first]) - 1
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                self.new_scratch()
                self.write_page_files()
                result = run(self.dir, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_FSIZE, (limit, limit)), arguments=jobs)
                self.assertEqual((result.status, result.stderr),
                                 (1, writer_failure(GIF_DISK_FULL, "paper/" + first, "File too large")))
                self.assertFalse(os.path.exists(self.path(first)))
                self.assertIn("news3.mad", self.listing())

    def test_under_an_address_space_limit_several_jobs_fail_only_where_one_job_does(self):
        # A page a worker cannot make for want of memory is made by the
        # driver, the workers given up where they hold what it lacks.
        if programs.sanitized:
            self.skipTest("the sanitizer runtime reserves far more address space than any limit")
        # Below some 4 MiB the program's own image does not load: the
        # loader refuses it, whatever the jobs, and such limits are passed
        # over.
        outcomes = set()
        stopped = set()
        for mib in [4, 5] + list(range(6, 66, 2)):
            limit = mib * 1024 * 1024
            ends = []
            for jobs in (ONE_JOB, ()):
                self.new_scratch()
                self.write_page_files()
                result = run(self.dir, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_AS, (limit, limit)), arguments=jobs)
                ends.append(snapshot(self.scratch, result))
            if all(end[0] == 127 and b"error while loading shared libraries" in end[2]
                   for end in ends):
                continue
            with self.subTest(mib=mib):
                # Where one job gets through, several do, and make the same;
                # where one job fails, several fail alike, or get through
                # on the memory their threads took before it ran short.
                if ends[1] != ends[0]:
                    self.assertNotEqual(ends[0][0], 0)
                    self.assertEqual(ends[1][:3], (0, file_output(3) + file_output(5), b""))
                    self.assertEqual(sorted(ends[1][3]), sorted(self.reference))
            outcomes.add(ends[0][0])
            if ends[0][0] != 0:
                stopped.add(ends[0][2])
        # The smallest limits stop one job, the others let it through; the
        # smallest of those, where the run cannot have its rooms for the
        # page files, say so at the first page file.
        self.assertEqual(outcomes, {0, 1})
        self.assertIn(MEMORY_MISSING % (b"paper/news3.mad", b"Cannot allocate memory"), stopped)

    def test_whichever_allocation_fails_no_page_file_is_lost(self):
        # One short page file keeps the runs quick; what matters is where
        # each run stops.
        # With one job: the driver's own allocations are the ones that end
        # a run (the sweeps over whole runs have the default jobs too).
        count_file = os.path.join(self.dir, "count")
        self.write_page_file(1, b"")
        self.assertEqual(run(self.dir, shim_env(MAD2GIF_ALLOC_COUNT=count_file),
                             arguments=ONE_JOB).status, 0)
        with open(count_file) as f:
            allocations = int(f.read())
        self.assert_converted(1, b"")
        blank_pages = {p: self.read("news1_%d.gif" % p) for p in range(1, 7)}
        # Every allocation, and one more that the run gets past. Loading a
        # page file allocates nothing, so none is ever skipped for want of
        # memory, and the missing page files 2 to 99 cost nothing either.
        outcomes = set()
        for n in range(1, allocations + 2):
            with self.subTest(allocation=n):
                self.new_scratch()
                self.write_page_file(1, b"")
                result = run(self.dir, shim_env(MAD2GIF_FAIL_ALLOC=n), arguments=ONE_JOB)
                converted = "news1.mad" not in self.listing()
                outcomes.add((result.status, converted))
                if converted:
                    # Only a complete run deletes the page file.
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, file_output(1), short_note(1)))
                    for p, data in blank_pages.items():
                        self.assertEqual(self.read("news1_%d.gif" % p), data)
                else:
                    # The page whose Seite line came last is the one that failed.
                    output = "paper/news1_%d.gif" % result.stdout.count(b"\nSeite ")
                    self.assertIn((result.status, result.stderr), (
                        (253, FAIL_NO_MEMORY),
                        (1, writer_failure(GIF_MEMORY, output, "Cannot allocate memory")),
                        (1, writer_failure(GIF_OPEN, output, "Cannot allocate memory"))))
                    self.assertTrue(file_output(1).startswith(result.stdout))
                    self.assertNotIn(b"L\x94sche", result.stdout)
        # The sweep met the palette and the writer's failures, and its last
        # run got past all allocations of the page file.
        self.assertTrue({(253, False), (1, False)} <= outcomes, outcomes)
        self.assertTrue(converted)


if __name__ == "__main__":
    main()
