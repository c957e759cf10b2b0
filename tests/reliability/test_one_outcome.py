"""One outcome for one tree. Whatever the jobs, the limits that the run
fits or not, and however the disk and the threads are timed, a run of the
same tree gives the same stdout, stderr, files and status; and what every
outcome holds: no page file lost, nothing broken under an output's name.
The deletion's check goes by the bytes, not by times a change can leave as
they were; the run stays in the directory it locked when that is renamed
away; a deletion that fails stops every later one; a short page file reads
its missing bytes as 0, says so in a note and is deleted when only its
change time moved; and
an output whose last step fails never stays under its name.

Where a change must land at one point of a run, the run is held there
until the test lets it go: in a call that the fault shim holds, or at a
line of its stdout, written to a full pipe that the test reads only once
it has made the change. No sleep decides where the change lands."""
import fcntl
import hashlib
import mmap
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from batch_support import (PAGE_FILE_IN_USE, DELETION_FAILED, HEIGHT, NOT_RESTORED, ONE_JOB, PAGE,
                           PAGE_FILE_CHANGED, PLANE, PLANE_ROW, WIDTH, Run, Scratch, Undisturbed,
                           file_output, full_env, main, noise, output_names, page_file_of,
                           page_pixels, programs, report, sanitizer_env, shim_env, short_note,
                           stdout_until, sweep, traced_env)

from PIL import Image

BUSY_DISK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                         "busy_disk.py")
JOBS = (ONE_JOB, ())
# Two pages of a pipe: the test fills all of it but the bytes the run may
# write before it is held.
HELD_PIPE = 8192


def small_tree(count, seed=0):
    """Page files 1 to count whose outputs are 3 to 4 KB: quick to convert."""
    return {n: page_file_of([noise(seed + n * 10 + page, 3000) for page in range(6)])
            for n in range(1, count + 1)}


class Started:
    """mad2gif in directory with the variables env besides. The fault
    shim's holds report to a control directory of the test's. Its stdout is
    a pipe that the test reads at the end; with `before`, the pipe is
    filled but for those bytes, so that the run is held at its first write
    after them."""

    def __init__(self, directory, env=None, arguments=(), before=None):
        self.control = tempfile.TemporaryDirectory(prefix="mad2gif-hold-")
        self.release_path = os.path.join(self.control.name, "release")
        os.mkfifo(self.release_path)
        self.read_end, write_end = os.pipe()
        self.filler = 0
        if before is not None:
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, HELD_PIPE)
            self.filler = HELD_PIPE - len(before)
            os.write(write_end, b"-" * self.filler)
        self.errors = tempfile.TemporaryFile()
        variables = dict(traced_env(env or {}), MAD2GIF_HOLD_DIR=self.control.name)
        self.process = subprocess.Popen([programs.mad2gif, *arguments], cwd=directory,
                                        env=full_env(variables), stdin=subprocess.DEVNULL,
                                        stdout=write_end, stderr=self.errors)
        os.close(write_end)
        self.released = False

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.read_end is not None:
            os.close(self.read_end)
        self.control.cleanup()
        self.errors.close()

    def held_in_call(self):
        return os.path.exists(os.path.join(self.control.name, "held"))

    def held_at_stdout(self):
        waiting = struct.unpack("i", fcntl.ioctl(self.read_end, termios.FIONREAD, b"\0" * 4))[0]
        return self.filler > 0 and waiting >= HELD_PIPE

    def wait_until(self, held, bound=None):
        """Waits until held() or the run's end: whether it is held. A bound
        in seconds gives up there, for a hold that a run may well never
        reach; where it is reached or not decides nothing the test checks."""
        start = time.monotonic()
        while not held():
            if self.process.poll() is not None or (
                    bound is not None and time.monotonic() - start > bound):
                return False
            time.sleep(0.001)
        return True

    def release(self):
        """Lets the call that the shim holds go on."""
        self.released = True
        with open(self.release_path, "wb") as fifo:
            fifo.write(b"x")

    def finish(self):
        """Lets the run go on to its end, through a hold it comes to only
        now: its status and output bytes."""
        os.set_blocking(self.read_end, False)
        stdout, ended = b"", False
        while not ended:
            if self.held_in_call() and not self.released:
                self.release()
            try:
                piece = os.read(self.read_end, 65536)
                stdout += piece
                ended = piece == b""
            except BlockingIOError:
                time.sleep(0.001)
        os.close(self.read_end)
        self.read_end = None
        self.process.wait(timeout=300)
        self.errors.seek(0)
        return Run(self.process.returncode, stdout[self.filler:], self.errors.read())


def outcome(scratch, result, directory=None):
    """What a run did: its status and output bytes, and what it left in
    paper/ (or directory), name by name, a digest of each file's bytes
    standing for them so that a difference reads shortly."""
    directory = directory or scratch.paper
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = hashlib.sha256(f.read()).hexdigest()[:16]
    return result.status, result.stdout, result.stderr, files


def gif_count(result_outcome):
    return sum(1 for name in result_outcome[3] if name.endswith(".gif"))


def assert_sound(test, directory, undisturbed, besides=None):
    """What every outcome holds: each page file is there byte for byte, or
    gone with all six of its outputs those of the undisturbed run; each
    output name holds such an output; nothing else is there but the files
    of `besides` (name: bytes), unchanged."""
    besides = besides or {}
    held = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            held[name] = f.read()
    for number, data in undisturbed.page_files.items():
        name = "news%d.mad" % number
        if name in held:
            test.assertTrue(held.pop(name) == data, "%s was changed" % name)
        else:
            missing = [n for n in output_names(number) if n not in held]
            test.assertEqual(missing, [], "%s was deleted without these outputs" % name)
    for name, data in besides.items():
        test.assertTrue(held.pop(name, None) == data, "%s is not as it was" % name)
    for name, data in held.items():
        test.assertIn(name, undisturbed.outputs, "left behind")
        test.assertTrue(data == undisturbed.outputs[name], "%s is broken" % name)


def put_times_back(path, status):
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))


def rewritten_with_times_put_back(path):
    status = os.stat(path)
    with open(path, "rb") as f:
        data = f.read()

    def change():
        with open(path, "r+b") as out:
            out.write(bytes(255 - b for b in data))
        put_times_back(path, status)
    return change


def sixteen_bytes_changed_with_times_put_back(path):
    status = os.stat(path)
    middle = status.st_size // 2

    def change():
        with open(path, "r+b") as out:
            out.seek(middle)
            old = out.read(16)
            out.seek(middle)
            out.write(bytes(b ^ 0x5a for b in old))
        put_times_back(path, status)
    return change


def changed_through_a_shared_mapping(path):
    # The page written to once before the run, so that the change later
    # makes no write fault, which would move the times: none of them moves.
    fd = os.open(path, os.O_RDWR)
    mapping = mmap.mmap(fd, 0, mmap.MAP_SHARED)
    os.close(fd)
    at = 3 * PAGE + 1000
    mapping[at:at + 16] = mapping[at:at + 16]

    def change():
        mapping[at:at + 16] = bytes(b ^ 0x5a for b in mapping[at:at + 16])
        mapping.close()
    return change


def short_after_long():
    """A page file of six pages that has no 0 where the short ones that
    follow it lack bytes, and those short ones by length: one that ends
    just before pixel (415, 0) of its first page (the last byte of row 0
    in the fourth plane), one that lacks the last two rows of its second
    page's fourth plane, one of a single byte."""
    long = page_file_of([b"\x20" * 4000] * 6)
    lengths = (3 * PLANE + PLANE_ROW - 1, PAGE + 4 * PLANE - 2 * PLANE_ROW, 1)
    other = page_file_of([noise(77 + p, 3000) for p in range(6)])
    return long, {length: other[:length] for length in lengths}


class OneOutcomeTest(unittest.TestCase):
    maxDiff = 3000

    def assert_same(self, outcomes):
        """All the runs' outcomes, by what was varied, are the first one."""
        for key, each in outcomes[1:]:
            first_key, first = outcomes[0]
            self.assertEqual(each, first, "%s differs from %s" % (key, first_key))

    def test_the_tree_with_a_leftover_gives_one_outcome_under_any_timing(self):
        # The leftover cannot go back to its name, which is taken; the page
        # file at the name cannot take the deletion's name. Where the run
        # stops after that is the run's choice, the same every time.
        page_files = small_tree(6)
        undisturbed = Undisturbed(page_files)
        leftover = {"news1.mad.deleting": page_file_of([noise(900 + p, 3000) for p in range(6)])}
        outcomes = []
        for busy in (False, True):
            writer = None
            with tempfile.TemporaryDirectory(prefix="mad2gif-busy-") as disk:
                if busy:
                    # Another program writing and syncing 4 MiB at a time on
                    # the same file system, which slows every sync of the run.
                    writer = subprocess.Popen(["/usr/bin/python3", BUSY_DISK, disk],
                                              stdout=subprocess.DEVNULL)
                try:
                    for trial in range(6):
                        for jobs in JOBS:
                            with Scratch(page_files) as scratch:
                                with open(scratch.path("news1.mad.deleting"), "wb") as out:
                                    out.write(leftover["news1.mad.deleting"])
                                result = run_in(scratch, jobs)
                                assert_sound(self, scratch.paper, undisturbed, leftover)
                                self.assertIn(NOT_RESTORED % (b"paper/news1.mad.deleting",
                                                              b"paper/news1.mad"), result.stderr)
                                outcomes.append(((("busy disk" if busy else "quiet"), trial, jobs),
                                                 outcome(scratch, result)))
                finally:
                    if writer is not None:
                        writer.terminate()
                        writer.wait()
        report("the tree with a leftover, 24 runs (-j 1 and the default, quiet and beside a "
               "syncing writer): GIFs left %s, statuses %s" % (
                   sorted(set(gif_count(o) for _, o in outcomes)),
                   sorted(set(o[0] for _, o in outcomes))))
        self.assert_same(outcomes)

    def test_each_limit_of_descriptors_or_memory_gives_one_outcome_at_any_jobs(self):
        page_files = small_tree(8)
        undisturbed = Undisturbed(page_files)
        limits = [(resource.RLIMIT_NOFILE, n) for n in range(10, 25)]
        if not programs.sanitized:
            # The sanitizer's shadow memory needs terabytes of address space.
            kib = list(range(6 * 1024, 16 * 1024 + 1, 512)) + list(range(20 * 1024, 64 * 1024 + 1,
                                                                          4 * 1024))
            limits += [(resource.RLIMIT_AS, k * 1024) for k in kib]

        def attempt(limit):
            kind, value = limit

            def limited():
                resource.setrlimit(kind, (value, value))
            outcomes = []
            for repeat in range(2):
                for jobs in (ONE_JOB, ("-j", "4"), ()):
                    with Scratch(page_files) as scratch:
                        result = run_in(scratch, jobs, preexec_fn=limited)
                        assert_sound(self, scratch.paper, undisturbed)
                        outcomes.append(((jobs, repeat), outcome(scratch, result)))
            return outcomes

        results = sweep(self, limits, attempt)
        labels = ["%d descriptors" % value if kind == resource.RLIMIT_NOFILE else
                  "%d KiB" % (value // 1024) for kind, value in limits]
        report("limits, eight page files, six runs each (-j 1, -j 4, the default, twice): " +
               "; ".join("%s: %s" % (label, ", ".join(sorted(set(
                   "status %d, %d GIFs" % (o[0], gif_count(o)) for _, o in outcomes))))
                   for label, outcomes in zip(labels, results)))
        for label, outcomes in zip(labels, results):
            with self.subTest(label):
                self.assert_same(outcomes)

    def test_a_change_that_leaves_the_times_is_found_by_the_bytes(self):
        # The change lands while the driver is held by its stdout at the
        # second page file's Datei line: the run has read and converted the
        # first page file, which goes only after the second one's pages, and
        # the changing program is done with it by then, so that the bytes
        # the run compares after the rename are all that tells.
        page_files = small_tree(3)
        cases = (("rewritten with its times put back", rewritten_with_times_put_back),
                 ("16 bytes changed in the middle, its times put back",
                  sixteen_bytes_changed_with_times_put_back),
                 ("16 bytes changed through a shared writable mapping",
                  changed_through_a_shared_mapping))
        for case, prepare in cases:
            outcomes = []
            for jobs in JOBS:
                with self.subTest(case, jobs=jobs), Scratch(page_files) as scratch:
                    path = scratch.path("news1.mad")
                    past = time.time() - 3600
                    os.utime(path, (past, past))
                    change = prepare(path)
                    with Started(scratch.dir, arguments=jobs, before=file_output(1)) as started:
                        self.assertTrue(started.wait_until(started.held_at_stdout),
                                        "the run did not come to the second page file")
                        change()
                        with open(path, "rb") as f:
                            changed = f.read()
                        result = started.finish()
                    self.assertEqual((result.status, result.stderr),
                                     (1, PAGE_FILE_CHANGED % b"paper/news1.mad"))
                    self.assertEqual(scratch.read("news1.mad"), changed)
                    self.assertFalse(scratch.exists("news1.mad.deleting"))
                    outcomes.append((jobs, outcome(scratch, result)))
            self.assert_same(outcomes)

    def test_a_page_file_another_program_may_write_is_kept(self):
        # Held open for writing or mapped writable all through the run, or
        # opened for writing while the deletion's rename is held: that
        # program may write it yet, so it is neither deleted nor put aside,
        # its bytes as they were, and the run ends there with status 1.
        page_files = small_tree(3)
        undisturbed = Undisturbed(page_files)

        def held_open(path):
            fd = os.open(path, os.O_RDWR)
            return lambda: os.close(fd)

        def held_mapped(path):
            fd = os.open(path, os.O_RDWR)
            mapping = mmap.mmap(fd, 0, mmap.MAP_SHARED)
            os.close(fd)
            return mapping.close

        for case, hold in (("held open for writing", held_open), ("held mapped writable", held_mapped),
                           ("opened for writing during the check", None)):
            outcomes = []
            for jobs in JOBS:
                with self.subTest(case, jobs=jobs), Scratch(page_files) as scratch:
                    path = scratch.path("news1.mad")
                    if hold is not None:
                        let_go = hold(path)
                        result = run_in(scratch, jobs)
                        let_go()
                    else:
                        result = self.opened_during_the_check(scratch, path, jobs)
                    self.assertEqual((result.status, result.stderr),
                                     (1, PAGE_FILE_IN_USE % b"paper/news1.mad"))
                    self.assertEqual(scratch.read("news1.mad"), page_files[1])
                    self.assertFalse(scratch.exists("news1.mad.deleting"))
                    assert_sound(self, scratch.paper, undisturbed)
                    outcomes.append((jobs, outcome(scratch, result)))
            self.assert_same(outcomes)

    @staticmethod
    def breaking(pid):
        """Whether the process pid waits in its open for a lease's break."""
        with open("/proc/locks", encoding="ascii") as locks:
            return any(line.split()[1:6] == ["->", "LEASE", "BREAKER", "WRITE", str(pid)]
                       for line in locks)

    def opened_during_the_check(self, scratch, path, jobs):
        """The run held at its first deletion's rename, with its lease on the
        page file taken; another program's open for writing then breaks the
        lease and waits for it, and only once the kernel shows the break is
        the run let go."""
        with Started(scratch.dir, shim_env(MAD2GIF_HOLD_RENAME=1), arguments=jobs) as started:
            self.assertTrue(started.wait_until(started.held_in_call),
                            "the run did not come to the deletion")
            opener = subprocess.Popen([sys.executable, "-c",
                                       "import os, sys; os.close(os.open(sys.argv[1], os.O_WRONLY))", path])
            try:
                while not self.breaking(opener.pid):
                    self.assertIsNone(opener.poll(), "the open for writing did not wait for the run")
                    time.sleep(0.001)
                result = started.finish()
            finally:
                self.assertEqual(opener.wait(timeout=120), 0)
        return result

    def test_a_run_whose_directory_is_renamed_away_finishes_in_it(self):
        # Held at the first deletion's rename; meanwhile paper/ becomes
        # paper.old, and a new paper/ with page files of its own appears.
        page_files = small_tree(4)
        undisturbed = Undisturbed(page_files)
        newcomers = small_tree(5, seed=500)
        newcomers = {n: newcomers[n] for n in (2, 5)}
        outcomes = []
        for jobs in JOBS:
            with self.subTest(jobs=jobs), Scratch(page_files) as scratch:
                with Started(scratch.dir, shim_env(MAD2GIF_HOLD_RENAME=1),
                             arguments=jobs) as started:
                    self.assertTrue(started.wait_until(started.held_in_call),
                                    "the run did not come to the deletion")
                    old = os.path.join(scratch.dir, "paper.old")
                    os.rename(scratch.paper, old)
                    os.mkdir(scratch.paper)
                    for number, data in newcomers.items():
                        scratch.write_page_file(number, data)
                    result = started.finish()
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, undisturbed.stdout, b""))
                self.assertEqual(sorted(os.listdir(old)), sorted(undisturbed.outputs))
                assert_sound(self, old, undisturbed)
                self.assertEqual({name: scratch.read(name) for name in scratch.listing()},
                                 {"news%d.mad" % n: data for n, data in newcomers.items()},
                                 "the run wrote into the new paper/")
                outcomes.append((jobs, outcome(scratch, result, old)))
        self.assert_same(outcomes)

    def test_no_page_file_is_deleted_after_a_deletion_that_failed(self):
        # The driver held by its stdout at the second page file's Lösche
        # line, when it has converted that page file but not yet handed it
        # over; the first one's removal fails meanwhile, and only then is
        # the driver let go. A run that removes page files in the driver's
        # own steps comes to neither hold or to one only: the test then
        # lets it go on after a while, and checks the outcome all the same.
        page_files = small_tree(4)
        numbers = sorted(page_files)
        outcomes = []
        for jobs in JOBS:
            with self.subTest(jobs=jobs), Scratch(page_files) as scratch:
                env = shim_env(MAD2GIF_KEEP_FILE="paper/news1.mad.deleting", MAD2GIF_HOLD_KEPT=1)
                with Started(scratch.dir, env, jobs, stdout_until(numbers, 2, 6)) as started:
                    started.wait_until(lambda: started.held_at_stdout() or started.held_in_call())
                    started.wait_until(lambda: started.held_at_stdout() and started.held_in_call(),
                                       bound=5)
                    if started.held_in_call():
                        started.release()
                        # Failed, once the page file is back at its name.
                        started.wait_until(lambda: scratch.exists("news1.mad"), bound=5)
                    result = started.finish()
                self.assertEqual(result.status, 1)
                self.assertIn(DELETION_FAILED % (b"paper/news1.mad", b"Permission denied"),
                              result.stderr)
                self.assertEqual([n for n in numbers if not scratch.exists("news%d.mad" % n)], [],
                                 "deleted after the deletion that failed")
                self.assertEqual({n: scratch.read("news%d.mad" % n) for n in numbers}, page_files)
                outcomes.append((jobs, outcome(scratch, result)))
        self.assert_same(outcomes)

    def test_a_short_page_file_after_a_longer_one_reads_its_missing_bytes_as_0(self):
        long, shorts = short_after_long()
        for page in range(6):
            for x, y in ((WIDTH - 1, 0), (WIDTH - 1, HEIGHT - 1), (0, HEIGHT - 1)):
                self.assertNotEqual(long[page * PAGE + (x % 4) * PLANE + y * PLANE_ROW + x // 4], 0)
        for length, short in shorts.items():
            for jobs in JOBS:
                with self.subTest(length=length, jobs=jobs), Scratch({1: long, 2: short}) as scratch:
                    result = run_in(scratch, jobs)
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, file_output(1) + file_output(2), short_note(2)))
                    for page in range(6):
                        with Image.open(scratch.path("news2_%d.gif" % (page + 1))) as image:
                            pixels = image.tobytes()
                        for x, y in ((WIDTH - 1, 0), (WIDTH - 1, HEIGHT - 1), (0, HEIGHT - 1)):
                            at = page * PAGE + (x % 4) * PLANE + y * PLANE_ROW + x // 4
                            self.assertEqual(pixels[y * WIDTH + x], short[at] if at < length else 0,
                                             "page %d, pixel (%d, %d)" % (page + 1, x, y))
                        # Every pixel: the missing ones 0, the others the file's.
                        self.assertTrue(pixels == page_pixels(short, page), "page %d" % (page + 1))

    def test_a_short_page_file_whose_change_time_moved_harmlessly_is_deleted(self):
        # A second link, made while the run is held after it has taken its
        # record of the page file: at its Datei line, or at its rename.
        long, shorts = short_after_long()
        for length, short in shorts.items():
            page_files = {1: long, 2: short}
            for jobs in JOBS:
                for where in ("Datei line", "rename"):
                    with self.subTest(length=length, jobs=jobs, held=where), \
                            Scratch(page_files) as scratch:
                        at_rename = where == "rename"
                        env = shim_env(MAD2GIF_HOLD_RENAME=2) if at_rename else {}
                        before = None if at_rename else stdout_until([1, 2], 2, 0)
                        with Started(scratch.dir, env, jobs, before) as started:
                            self.assertTrue(started.wait_until(
                                started.held_in_call if at_rename else started.held_at_stdout),
                                "the run was not held")
                            os.link(scratch.path("news2.mad"), os.path.join(scratch.dir, "link"))
                            result = started.finish()
                        self.assertEqual((result.status, result.stdout, result.stderr),
                                         (0, file_output(1) + file_output(2), short_note(2)))
                        self.assertEqual(scratch.listing(), sorted(output_names(1) + output_names(2)))

    def test_an_output_whose_last_step_fails_is_not_left_under_its_name(self):
        # Each close of an output, each sync, each link failing in turn. The
        # names hold the outputs of an earlier run of other page files
        # before: a name is left with one of those, a complete output of this
        # run, or nothing; the file whose step failed is under no name, and
        # its page file stays.
        page_files = small_tree(2)
        undisturbed = Undisturbed(page_files)
        earlier = Undisturbed(small_tree(2, seed=300)).outputs
        positions = [(step, n, jobs) for step in ("close", "sync", "link") for n in range(1, 15)
                     for jobs in JOBS]

        def attempt(position):
            step, n, jobs = position
            with Scratch(page_files) as scratch:
                for name, data in earlier.items():
                    with open(scratch.path(name), "wb") as out:
                        out.write(data)
                inode, name, result = failed_step(scratch, step, n, jobs)
                if inode is None and name is None:
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, undisturbed.stdout, b""))
                    return "%s: none %d" % (step, n)
                self.assertEqual(result.status, 1, result.stderr)
                self.assertNotEqual(result.stderr, b"")
                held = {entry: os.stat(scratch.path(entry)).st_ino for entry in scratch.listing()}
                if not (name or "").startswith("news") or name.endswith(".gif"):
                    # An output, or the directory.
                    self.assertNotIn(inode, held.values(),
                                     "the file whose %s failed is at a name" % step)
                for entry in held:
                    if entry.endswith(".gif"):
                        self.assertTrue(scratch.read(entry) in (earlier[entry],
                                                                undisturbed.outputs[entry]),
                                        "%s is broken" % entry)
                for number, data in page_files.items():
                    page_file = "news%d.mad" % number
                    if scratch.exists(page_file):
                        self.assertTrue(scratch.read(page_file) == data, page_file)
                    else:
                        wrong = [o for o in output_names(number) if not scratch.exists(o) or
                                 scratch.read(o) != undisturbed.outputs[o]]
                        self.assertEqual(wrong, [], "%s deleted without its outputs" % page_file)
                if name and name.endswith(".gif"):
                    self.assertTrue(not scratch.exists(name) or scratch.read(name) == earlier[name],
                                    "%s, whose %s failed, is left" % (name, step))
                    owner = "news%s.mad" % re.match(r"news(\d+)_", name).group(1)
                    self.assertTrue(scratch.exists(owner), "%s is deleted" % owner)
                return "%s: failed %d" % (step, n)

        results = sweep(self, positions, attempt)
        for step in ("close", "sync", "link"):
            self.assertIn("%s: failed 1" % step, results, "no %s was failed" % step)
        report("last steps of outputs failed (two page files, the 1st to 14th close of an "
               "output, sync, link, at -j 1 and the default): %d runs, %d with a failure"
               % (len(results), sum(1 for r in results if "failed" in r)))


def run_in(scratch, jobs, env=None, preexec_fn=None):
    """mad2gif in scratch with the arguments jobs, env besides the
    sanitizer's settings."""
    done = subprocess.run([programs.mad2gif, *jobs], cwd=scratch.dir,
                          env=full_env(traced_env(env or {})), stdin=subprocess.DEVNULL,
                          capture_output=True, preexec_fn=preexec_fn, timeout=300)
    return Run(done.returncode, done.stdout, done.stderr)


_INJECTED_LINK = re.compile(r'linkat\(.*"([^"]*)", [^,]*\) = -1 EIO .*\(INJECTED\)')


def failed_step(scratch, step, n, jobs):
    """Runs mad2gif in scratch with the n-th close of an output, sync or
    link failing with EIO: the inode of the file whose step failed (None
    where it is not known), its output name (None where it has none), and
    the run; both None when the run made fewer such calls."""
    if step == "link":
        log = os.path.join(scratch.dir, "strace.log")
        done = subprocess.run(
            ["strace", "-f", "--seccomp-bpf", "-qq", "-o", log, "-e", "trace=linkat",
             "-e", "inject=linkat:error=EIO:when=%d" % n, programs.mad2gif, *jobs],
            cwd=scratch.dir, env=full_env(sanitizer_env()), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=300)
        with open(log) as f:
            names = [os.path.basename(m.group(1)) for m in map(_INJECTED_LINK.search, f) if m]
        os.remove(log)
        return None, names[0] if names else None, Run(done.returncode, done.stdout, done.stderr)
    report_path = os.path.join(scratch.dir, "failed")
    variable = "MAD2GIF_FAIL_CLOSE" if step == "close" else "MAD2GIF_FAIL_SYNC"
    result = run_in(scratch, jobs, shim_env(**{variable: n, "MAD2GIF_FAILED_FILE": report_path}))
    if not os.path.exists(report_path):
        return None, None, result
    with open(report_path) as f:
        inode, _, name = f.read().rstrip("\n").partition(" ")
    os.remove(report_path)
    return int(inode), name, result


if __name__ == "__main__":
    main()
