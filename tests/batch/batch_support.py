"""What the converter's tests share: running mad2gif in a scratch
directory, page files to convert, decoding and checking the GIF files it
writes, the fault shim's settings and a file-size limit; and for the fault
sweeps, the undisturbed run that every disturbed one is held against, the
checks that each disturbed run must pass, the system calls of a run (strace),
running many positions at once, and the summary line each sweep leaves.

Every test script takes the paths of the programs under test first:
    --mad2gif PATH --make-pages PATH --shim PATH --sanitized 0|1
    [--summary FILE]   where a sweep writes its counts, besides printing them
and passes the rest of its command line to unittest.
"""
import argparse
import contextlib
import ctypes
import multiprocessing
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

WIDTH, HEIGHT = 416, 598
PLANE_ROW = WIDTH // 4
PLANE = PLANE_ROW * HEIGHT  # 62,192
PAGE = 4 * PLANE            # 248,768
PAGE_FILE = 6 * PAGE        # 1,492,608

FAIL_NO_MEMORY = b"\nsaveGIF: Zu wenig Speicher.\n"
GIF_OPEN = b"\nGIF-Fehler: Konnte Datei nicht \x94ffnen.\n"
GIF_MEMORY = b"\nGIF-Fehler: Speicher fehlt.\n"
GIF_DISK_FULL = b"\nGIF-Fehler: Schreiben nicht m\x94glich (Platte voll?).\n"
GIF_CLOSE = b"\nGIF-Fehler: Konnte Datei nicht schlie\xe1en.\n"
NO_PAGE_FILES = b"\nKeine Seitendatei gefunden (paper/news1.mad bis paper/news99.mad).\n"
# The converter's own failures on a file, with the name and the reason.
READ_FAILED = b"\nKonnte Datei nicht lesen: %s: %s.\n"
FILE_NOT_DURABLE = b"\nKonnte Datei nicht dauerhaft speichern: %s: %s.\n"
DIRECTORY_NOT_DURABLE = b"\nKonnte Verzeichnis nicht dauerhaft speichern: %s: %s.\n"
DELETION_FAILED = b"\nKonnte Datei nicht l\x94schen: %s: %s.\n"
PAGE_FILE_CHANGED = (b"\nSeitendatei w\x84hrend der Umwandlung ge\x84ndert, nicht gel\x94scht: "
                     b"%s.\n")
PAGE_FILE_TOO_LONG = b"\nSeitendatei l\x84nger als sechs Seiten, nicht gel\x94scht: %s.\n"
# After the Lösche (or Bleibt) line of a page file shorter than six pages,
# which is converted and deleted all the same.
PAGE_FILE_SHORT = b"\nSeitendatei k\x81rzer als sechs Seiten, fehlende Bytes als 0 gelesen: %s.\n"
NOT_REGULAR = b"\nKeine normale Datei, \x81bersprungen: %s.\n"
STDOUT_FAILED = b"\nKonnte Standardausgabe nicht schreiben: %s.\n"
PAGE_FILE_CHANGED_ASIDE = (b"\nSeitendatei w\x84hrend der Umwandlung ge\x84ndert, nicht gel\x94scht: "
                           b"%s, liegt als %s.\n")
PAGE_FILE_IN_USE = (b"\nSeitendatei wird von einem anderen Programm beschrieben, nicht gel\x94scht: "
                    b"%s.\n")
NOT_RESTORED = b"\nSeitendatei eines abgebrochenen Laufs bleibt als %s: %s ist belegt.\n"
# A page file that a killed run left under its deletion name, put back.
RESTORED = b"\nSeitendatei eines abgebrochenen Laufs zur\x81ckgelegt: %s (lag als %s.deleting).\n"
DIRECTORY_NOT_LOCKED = b"\nKonnte Verzeichnis nicht sperren: %s: %s.\n"
DIRECTORY_IN_USE = b"\nVerzeichnis wird schon von einem anderen Lauf umgewandelt: paper.\n"
# Once, by a run with -w, before it waits for the other run's lock.
WAITING_FOR_DIRECTORY = (b"\nVerzeichnis wird schon von einem anderen Lauf umgewandelt, "
                         b"warte auf sein Ende: paper.\n")
MEMORY_MISSING = b"\nZu wenig Speicher f\x81r die Umwandlung: %s: %s.\n"
DESCRIPTORS_MISSING = b"\nZu wenige Dateideskriptoren frei: der Lauf braucht %d (ulimit -n).\n"


_summary = {"path": None, "lines": []}


class Programs:
    mad2gif = None
    make_pages = None
    shim = None
    sanitized = False


programs = Programs()


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--mad2gif", required=True)
    parser.add_argument("--make-pages", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--sanitized", default="0")
    parser.add_argument("--summary")
    known, rest = parser.parse_known_args()
    _summary["path"] = known.summary
    programs.mad2gif = os.path.abspath(known.mad2gif)
    programs.make_pages = os.path.abspath(known.make_pages)
    programs.shim = os.path.abspath(known.shim)
    programs.sanitized = known.sanitized.upper() in ("1", "ON", "TRUE", "YES")
    # Exact bytes are those of a terminal that is not UTF-8: the converter
    # prints its code page 437 messages unchanged there. Every run of the
    # tests inherits this; a test of another character set sets its own.
    os.environ["LC_ALL"] = "C"
    unittest.main(argv=[sys.argv[0]] + rest)


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def shim_env(**variables):
    """Environment that preloads the fault shim with the given settings."""
    env = {"LD_PRELOAD": programs.shim}
    if programs.sanitized:
        # The shim stands in front of the sanitizer's allocator on purpose.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    env.update({name: str(value) for name, value in variables.items()})
    return env


def run(directory, env=None, preexec_fn=None, timeout=600, arguments=()):
    """Runs mad2gif in directory and returns its status and output bytes."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    done = subprocess.run([programs.mad2gif, *arguments], cwd=directory, env=full_env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=preexec_fn, timeout=timeout)
    return Run(done.returncode, done.stdout, done.stderr)


def converted_samples(directory, numbers):
    """Makes the sample issues `numbers` as page files in directory/paper and
    converts them there undisturbed. Returns the page files' bytes by number
    and the outputs' bytes by name."""
    paper = os.path.join(directory, "paper")
    os.mkdir(paper)
    page_files = {}
    for number in numbers:
        path = os.path.join(paper, "news%d.mad" % number)
        subprocess.run([programs.make_pages, "sample", path, str(number)], check=True)
        with open(path, "rb") as f:
            page_files[number] = f.read()
    done = run(directory)
    assert done.status == 0, done.stderr
    outputs = {}
    for name in os.listdir(paper):
        with open(os.path.join(paper, name), "rb") as f:
            outputs[name] = f.read()
    return page_files, outputs


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def page_pixels(data, page):
    """Row-major pixels of a page as the planar layout places them: column x
    of row y is byte (x mod 4) * PLANE + y * PLANE_ROW + x div 4 of the page.
    Bytes the file does not hold count as 0, bytes behind six pages are not
    part of any page."""
    data = data[:PAGE_FILE].ljust(PAGE_FILE, b"\0")
    pixels = bytearray(WIDTH * HEIGHT)
    for k in range(4):
        start = page * PAGE + k * PLANE
        # Plane k holds columns k, k + 4, ... of every row, row after row.
        pixels[k::4] = data[start:start + PLANE]
    return bytes(pixels)


def expected_palette():
    colors = [(0, 0, 0)] * 256
    for index, level in zip(range(2, 6), (130, 196, 230, 255)):
        colors[index] = (level, level, level)
    for index in range(32, 96):
        colors[index] = (4 * index - 125,) * 3
    colors[208] = (255, 36, 0)
    return bytes(value for color in colors for value in color)


# Signature, 416 x 598 screen with a 256-entry global table, background 0.
HEADER = bytes.fromhex("474946383761 a001 5602 f7 00 00")
# One image at 0, 0, 416 x 598, not interlaced, no local table (the low bits
# still carry 8 bits per pixel); code size 8.
IMAGE_DESCRIPTOR = bytes.fromhex("2c 0000 0000 a001 5602 07 08")


class Scratch:
    """A fresh directory with paper/ holding the given page files, for one
    run or one case of a table."""

    def __init__(self, page_files=None, under=None):
        self._directory = tempfile.TemporaryDirectory(prefix="mad2gif-", dir=under)
        self.dir = self._directory.name
        self.paper = os.path.join(self.dir, "paper")
        os.mkdir(self.paper)
        for number, data in (page_files or {}).items():
            self.write_page_file(number, data)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.cleanup()

    def cleanup(self):
        self._directory.cleanup()

    def write_page_file(self, number, data):
        with open(self.path("news%d.mad" % number), "wb") as out:
            out.write(data)

    def path(self, name):
        return os.path.join(self.paper, name)

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(os.listdir(self.paper))


def file_size_limit(limit):
    """A pre-exec function that lets the run's files grow to `limit` bytes.
    SIGXFSZ is ignored, so that a write beyond the limit stops short and the
    next one fails with EFBIG instead of killing the process: that is the
    disk filling up."""
    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return limit_file_size


class BatchTestCase(unittest.TestCase):
    """A scratch directory with an empty paper/ for every test."""

    scratch = None

    def setUp(self):
        self.new_scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def new_scratch(self):
        """Starts over in a fresh directory, for one case of a table."""
        if self.scratch is not None:
            self.scratch.cleanup()
        self.scratch = Scratch()
        self.dir, self.paper = self.scratch.dir, self.scratch.paper

    def path(self, name):
        return self.scratch.path(name)

    def write_page_file(self, number, data):
        self.scratch.write_page_file(number, data)

    def read(self, name):
        return self.scratch.read(name)

    def listing(self):
        return self.scratch.listing()

    def assert_page(self, gif_path, data, page):
        """The GIF file at gif_path is page `page` of the page-file bytes
        data: layout, colour table and every pixel."""
        with open(gif_path, "rb") as f:
            raw = f.read()
        self.assertEqual(raw[:13], HEADER, gif_path)
        self.assertEqual(raw[13:13 + 768], expected_palette(), gif_path)
        self.assertEqual(raw[781:792], IMAGE_DESCRIPTOR, gif_path)
        self.assertEqual(raw[-1:], b"\x3b", gif_path)
        with Image.open(gif_path) as image:
            self.assertEqual((image.format, image.mode, image.size), ("GIF", "P", (WIDTH, HEIGHT)))
            self.assertEqual(getattr(image, "n_frames", 1), 1)
            pixels = image.tobytes()
        if pixels != page_pixels(data, page):
            expected = page_pixels(data, page)
            first = next(i for i in range(len(pixels)) if pixels[i] != expected[i])
            self.fail("%s: pixel (%d, %d) is %d, expected %d" % (
                gif_path, first % WIDTH, first // WIDTH, pixels[first], expected[first]))

    def assert_converted(self, number, data):
        """All six outputs of page file `number` hold its pages."""
        for page in range(6):
            self.assert_page(self.path("news%d_%d.gif" % (number, page + 1)), data, page)


def file_output(number, kept=False):
    """What a complete conversion of page file `number` prints; kept: one
    that keeps the page file."""
    lines = b"\n\nDatei  : paper/news%d.mad" % number
    for page in range(1, 7):
        lines += b"\nSeite %d: paper/news%d_%d.gif" % (page, number, page)
    if kept:
        return lines + b"\nBleibt  : paper/news%d.mad\n" % number
    return lines + b"\nL\x94sche  : paper/news%d.mad\n" % number


def short_note(number, data=b""):
    """The note that a run prints after the Lösche or Bleibt line of page
    file `number` with the bytes data: one for a file shorter than six
    pages, none for any other."""
    return PAGE_FILE_SHORT % (b"paper/news%d.mad" % number) if len(data) < PAGE_FILE else b""


def short_notes(page_files, numbers=None):
    """The notes on the short ones among page_files (bytes by number), in
    the order of the numbers: those of a run that converts them all, or
    only those of `numbers` where that is given."""
    return b"".join(short_note(n, page_files[n]) for n in sorted(page_files)
                    if numbers is None or n in numbers)


def read_at_least(pipe, count, bound=300):
    """The first `count` bytes that come out of pipe (a file object without
    a buffer of its own, such as the pipes of a Popen with bufsize=0), or
    fewer where it ends first or nothing comes in `bound` seconds: the bound
    only keeps a run that hangs from hanging the test."""
    data = b""
    while len(data) < count:
        if not select.select([pipe], [], [], bound)[0]:
            break
        piece = os.read(pipe.fileno(), count - len(data))
        if not piece:
            break
        data += piece
    return data


def writer_failure(message, output, reason=None):
    """The writer's message for a failure on output, and the line after it
    that names the output and the system's reason."""
    line = b"%s: %s\n" % (output.encode(), reason.encode()) if reason else b"%s\n" % output.encode()
    return message + line


# Two page files with a gap before, between and after them; every sweep
# disturbs the second file's run as well as the first's.
NUMBERS = (4, 7)

def report(line):
    """Prints a sweep's counts and keeps them in the summary file."""
    print("\n" + line, flush=True)
    _summary["lines"].append(line)
    if _summary["path"]:
        os.makedirs(os.path.dirname(_summary["path"]), exist_ok=True)
        with open(_summary["path"], "w") as out:
            out.write("\n".join(_summary["lines"]) + "\n")


def counted(outcomes):
    """'status 0: 12, status 1: 30' from a list of outcome names."""
    counts = {}
    for outcome in outcomes:
        counts[outcome] = counts.get(outcome, 0) + 1
    return ", ".join("%s: %d" % item for item in sorted(counts.items()))


def make_pages(*arguments):
    subprocess.run([programs.make_pages] + [str(a) for a in arguments], check=True)


def sample_page_files():
    """Newspaper issues from make_pages: GIF files of 30 to 55 KB, so that
    every output crosses the writer's 16,384-byte buffer two or three times.
    The second file holds the largest page, so that some disk sizes let the
    first file through and stop the second."""
    files = {}
    with tempfile.TemporaryDirectory(prefix="mad2gif-pages-") as directory:
        for number in NUMBERS:
            path = os.path.join(directory, "news%d.mad" % number)
            make_pages("sample", path, number)
            with open(path, "rb") as f:
                files[number] = f.read()
    return files


# Palette indices that the converter gives a colour.
_INKS = (0, 2, 3, 4, 5, 32, 60, 95, 208)


def noise(seed, size):
    rng = random.Random(seed)
    return bytes(rng.choice(_INKS) for _ in range(size))


def page_file_of(bands):
    """A page file of six white pages, page p with the pixels bands[p] from
    the start of row 100 on."""
    start = 416 * 100
    pixels = b"".join(b"\x05" * start + band + b"\x05" * (PAGE - start - len(band)) for band in bands)
    with tempfile.TemporaryDirectory(prefix="mad2gif-pages-") as directory:
        source, path = os.path.join(directory, "pixels"), os.path.join(directory, "out.mad")
        with open(source, "wb") as out:
            out.write(pixels)
        make_pages("planar", source, path)
        with open(path, "rb") as f:
            return f.read()


def small_page_files():
    """Page files whose outputs are 1.7 to 2.6 KB: bands of random pixels
    that grow from page to page, wider in the second file, so that the
    output sizes rise within each file and the second file's last pages
    are the largest of the run."""
    return {number: page_file_of([noise(number, step * (page + 1)) for page in range(6)])
            for number, step in zip(NUMBERS, (150, 250))}


def output_sizes(page_file):
    with Scratch({1: page_file}) as scratch:
        assert run(scratch.dir).status == 0
        return [os.path.getsize(scratch.path(name)) for name in output_names(1)]


def trailer_page_file():
    """A page file whose six outputs have 32,769 bytes each: the image data
    fill the writer's buffer exactly twice, so that it is the trailer's
    write that sets off the second flush. Found by searching the length of
    a band of noise, since the output grows with it (not every size can be
    reached: the codes come in steps of a byte and a half)."""
    target = 2 * 16384 + 1
    for seed in range(20):
        band = noise(seed, 80000)
        low, high = 0, len(band)
        while True:
            if high - low > 6:
                lengths = [low + (high - low) * (i + 1) // 7 for i in range(6)]
            else:
                lengths = list(range(low, low + 6))
            sizes = output_sizes(page_file_of([band[:n] for n in lengths]))
            if target in sizes:
                return page_file_of([band[:lengths[sizes.index(target)]]] * 6)
            if high - low <= 6:
                break
            low = max([n for n, size in zip(lengths, sizes) if size < target], default=low)
            high = min([n for n, size in zip(lengths, sizes) if size > target], default=high)
    raise AssertionError("no page gives an output of %d bytes" % target)


def output_names(number):
    return ["news%d_%d.gif" % (number, page) for page in range(1, 7)]


def stdout_until(numbers, number, page):
    """What a run prints up to the Seite line of page `page` of file `number`."""
    text = b"".join(file_output(n) for n in numbers if n < number)
    text += b"\n\nDatei  : paper/news%d.mad" % number
    for p in range(1, page + 1):
        text += b"\nSeite %d: paper/news%d_%d.gif" % (p, number, p)
    return text


def stdout_of_failed_deletion(numbers, number):
    """What a run prints whose deletion of page file `number` failed: a page
    file is deleted after the next one's pages, so the failure comes after
    that one's Seite lines, instead of its Lösche line, or at the end of the
    run after the last page file."""
    later = [n for n in numbers if n > number]
    if not later:
        return b"".join(file_output(n) for n in numbers)
    return stdout_until(numbers, later[0], 6)


# A run of one thread: the converter's serial path, which a run of several
# jobs must match byte for byte.
ONE_JOB = ("-j", "1")


def left_behind(scratch):
    """What paper/ holds, name by name: a file's bytes, or the kind of
    anything else."""
    held = {}
    for name in scratch.listing():
        path = scratch.path(name)
        if os.path.isfile(path) and not os.path.islink(path):
            held[name] = scratch.read(name)
        else:
            held[name] = "not a file"
    return held


def snapshot(scratch, result):
    """A run's status, output bytes and what it left in paper/."""
    return result.status, result.stdout, result.stderr, left_behind(scratch)


def assert_as_serial(test, scratch, result, page_files, serial_run):
    """The run that left scratch behind with result did exactly what the
    same run with one job does: serial_run(scratch) makes that in a fresh
    directory of the same page files and returns its result."""
    with Scratch(page_files) as serial:
        expected = snapshot(serial, serial_run(serial))
    test.assertEqual(snapshot(scratch, result), expected, "differs from the run with one job")


class Undisturbed:
    """The page files of a sweep and what a run without any fault makes of
    them: the outputs by name and the console text (stderr: the notes on
    page files shorter than six pages)."""

    def __init__(self, page_files):
        self.page_files = page_files
        self.numbers = sorted(page_files)
        self.stderr = short_notes(page_files)
        with Scratch(page_files) as scratch:
            done = run(scratch.dir)
            assert (done.status, done.stderr) == (0, self.stderr), done.stderr
            self.stdout = b"".join(file_output(n) for n in self.numbers)
            assert done.stdout == self.stdout, done.stdout
            self.outputs = {name: scratch.read(name) for name in scratch.listing()}
        with Scratch(page_files) as scratch:
            done = run(scratch.dir, arguments=ONE_JOB)
            assert (done.status, done.stdout, done.stderr) == (0, self.stdout, self.stderr)
            assert left_behind(scratch) == self.outputs, "one job makes other outputs"
        assert sorted(self.outputs) == sorted(sum((output_names(n) for n in self.numbers), []))

    def exact(self, scratch, name):
        return scratch.exists(name) and scratch.read(name) == self.outputs[name]


class Checks(unittest.TestCase):
    """What every disturbed run must leave behind; they only raise."""

    maxDiff = 2000

    def assert_nothing_lost(self, scratch, undisturbed):
        """Each page file is still there, byte for byte (under its name, or
        under the deletion's name where a killed run left it), unless all
        six of its outputs are those of the undisturbed run; and paper/
        holds nothing else but outputs."""
        for number, data in undisturbed.page_files.items():
            name = "news%d.mad" % number
            held = [n for n in (name, name + ".deleting") if scratch.exists(n)]
            # Both, as two links of the one file, where a run without a
            # rename that refuses a taken name was killed between the
            # second link and the removal of the first.
            self.assertTrue(len(held) <= 1 or os.path.samefile(*map(scratch.path, held)), held)
            if held:
                self.assertTrue(scratch.read(held[0]) == data, "%s was changed" % held[0])
            else:
                wrong = [n for n in output_names(number) if not undisturbed.exact(scratch, n)]
                self.assertEqual(wrong, [], "%s was deleted, but these are not complete" % name)

    def assert_converted_all(self, scratch, undisturbed):
        """The state of an undisturbed run: page files gone, outputs exact."""
        self.assertEqual(scratch.listing(), sorted(undisturbed.outputs))
        wrong = [n for n in undisturbed.outputs if not undisturbed.exact(scratch, n)]
        self.assertEqual(wrong, [], "outputs that differ from the undisturbed run")

    def assert_stopped_at(self, scratch, undisturbed, result, number, page, message):
        """A run that failed at page `page` of file `number`: status 1 (or
        253) and the exact message, after the notes on the short files
        before it, the console text up to that page, the files before it
        converted, this one and those after it untouched, and nothing
        written for the pages after it."""
        status = 253 if message == FAIL_NO_MEMORY else 1
        earlier = [n for n in undisturbed.numbers if n < number]
        self.assertEqual((result.status, result.stderr),
                         (status, short_notes(undisturbed.page_files, earlier) + message))
        self.assertEqual(result.stdout, stdout_until(undisturbed.numbers, number, page))
        self.assert_nothing_lost(scratch, undisturbed)
        for n in undisturbed.numbers:
            self.assertEqual(scratch.exists("news%d.mad" % n), n >= number, n)
        for p in range(1, page):
            name = "news%d_%d.gif" % (number, p)
            self.assertTrue(undisturbed.exact(scratch, name), "%s is not complete" % name)
        later = output_names(number)[page:] + sum(
            (output_names(n) for n in undisturbed.numbers if n > number), [])
        self.assertEqual([n for n in later if scratch.exists(n)], [], "written after the failure")

    def assert_rerun_completes(self, scratch, undisturbed, env=None):
        """A run without the fault puts back what a killed run left under a
        deletion name, converts whatever page files are left, and the
        directory ends as after an undisturbed run. Each file's notes come
        in its place: that it was put back, that it is short."""
        aside = [n for n in undisturbed.numbers if scratch.exists("news%d.mad.deleting" % n)
                 and not scratch.exists("news%d.mad" % n)]
        left = [n for n in undisturbed.numbers
                if scratch.exists("news%d.mad" % n) or n in aside]
        notes = b"".join((RESTORED % ((b"paper/news%d.mad" % n,) * 2) if n in aside else b"")
                         + short_note(n, undisturbed.page_files[n]) for n in left)
        done = run(scratch.dir, env)
        self.assertEqual((done.status, done.stderr), (0, notes + (b"" if left else NO_PAGE_FILES)))
        self.assertEqual(done.stdout, b"".join(file_output(n) for n in left))
        self.assert_converted_all(scratch, undisturbed)
        return left


checks = Checks()


_attempt = None


def _try(position):
    try:
        return True, _attempt(position)
    except AssertionError as error:
        return False, str(error).splitlines()[0][:300]


def sweep(test, positions, attempt):
    """Runs attempt(position) for every position, several at a time, and
    returns their results in the order of the positions. Every failing
    position is reported, by its position, in one failure of `test`.

    The positions run in forked worker processes, which inherit attempt
    and what it uses; threads would spend most of their time waiting for
    each other in the interpreter."""
    global _attempt
    _attempt = attempt
    positions = list(positions)
    with multiprocessing.get_context("fork").Pool(os.cpu_count() or 2) as pool:
        done = pool.map(_try, positions, chunksize=1)
    failures = ["%s: %s" % (position, result)
                for position, (passed, result) in zip(positions, done) if not passed]
    if failures:
        test.fail("%d of %d positions failed:\n  %s" % (
            len(failures), len(positions), "\n  ".join(failures[:20])))
    return [result for _, result in done]


def sanitizer_env():
    """Leak checking stays off under strace: LeakSanitizer stops the process
    with ptrace, which the tracer already holds; and under a low limit of
    open files, since it needs descriptors of its own."""
    return {"ASAN_OPTIONS": "detect_leaks=0"} if programs.sanitized else {}


def full_env(extra):
    # The messages carry the system's reasons, in English in the C locale.
    env = dict(os.environ, LC_ALL="C")
    env.update(extra)
    return env


def traced_env(env):
    """env for a run under strace, with the sanitizer's settings for one
    joined to any that env has (the shim's)."""
    merged = dict(env)
    options = ":".join(o for o in (env.get("ASAN_OPTIONS"), sanitizer_env().get("ASAN_OPTIONS")) if o)
    if options:
        merged["ASAN_OPTIONS"] = options
    return merged


def trace(page_files, syscalls, paths=False, main_thread=False, arguments=(), env=None, under=None):
    """The calls of the given system calls that an undisturbed run makes, in
    order, as (name, arguments text, result); with main_thread only those of
    the process's first thread. With paths, every descriptor
    in the arguments carries its file's path (strace -y; see fd_path), an
    output's the name that it is given once complete. With
    --seccomp-bpf strace stops the run only at the calls it traces, not at
    the thousands of row reads of the page files, so that a traced run
    costs about what an untraced one does, under the sanitizers too. The run
is made in a directory below `under`, where that is given."""
    asked = set(syscalls)
    if paths:
        syscalls = sorted(asked | {"linkat", "write"})
    with Scratch(page_files, under) as scratch:
        log = os.path.join(scratch.dir, "strace.log")
        done = subprocess.run(
            ["strace", "-f", "--seccomp-bpf", "-qq", "-o", log, "-e", "trace=" + ",".join(syscalls)]
            + (["-y"] if paths else []) + [programs.mad2gif, *arguments],
            cwd=scratch.dir, env=full_env(traced_env(env or {})),
            stdin=subprocess.DEVNULL, capture_output=True)
        assert done.returncode == 0, done.stderr
        with open(log) as f:
            calls = parse_trace(f, main_thread)
    if paths:
        calls = [call for call in _named_outputs(calls) if call[0] in asked]
    return calls


_UNNAMED = re.compile(r"^(\d+)<([^>]*/paper/)#(\d+)>\(deleted\)")
_LINK = re.compile(r'^AT_FDCWD<[^>]*>, "/proc/self/fd/(\d+)", (?:AT_FDCWD|\d+)<([^>]*)>, "([^"]*)"')


def _named_outputs(calls):
    """The calls with each unnamed output's descriptor path ("paper/#12345
    (deleted)") replaced by the name that the file is given later (linkat
    of /proc/self/fd/N), so that an output is known by its name throughout."""
    last_unnamed, names = {}, {}
    for name, arguments, result in calls:
        unnamed = _UNNAMED.match(arguments)
        if unnamed:
            last_unnamed[unnamed.group(1)] = unnamed.group(3)
        link = _LINK.match(arguments) if name == "linkat" else None
        if link and result == 0:
            names[last_unnamed[link.group(1)]] = os.path.join(link.group(2), link.group(3))

    def named(match):
        return "%s<%s>" % (match.group(1), names.get(match.group(3), match.group(0)))

    return [(name, _UNNAMED.sub(named, arguments), result) for name, arguments, result in calls]


_CALL = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)")
_UNFINISHED = re.compile(r"^(\d+) +(.*) <unfinished \.\.\.>$")
_RESUMED = re.compile(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$")


def parse_trace(lines, main_thread=False):
    """The calls of an strace -f log as (name, arguments text, result), in
    the order of their entries; with main_thread only those of the thread
    that the log begins with. A call
    that another thread's call interrupted in the log comes in two lines,
    "<unfinished ...>" and "<... resumed>", joined here by the thread's id."""
    calls, open_calls, first = [], {}, None
    for line in lines:
        line = line.rstrip("\n")
        first = first or line.split(" ", 1)[0]
        unfinished, resumed = _UNFINISHED.match(line), _RESUMED.match(line)
        if unfinished:
            thread = unfinished.group(1)
            assert thread not in open_calls, line
            open_calls[thread] = (len(calls), unfinished.group(2))
            calls.append(None)
            continue
        if resumed:
            at, start = open_calls.pop(resumed.group(1))
            line = "%s %s%s" % (resumed.group(1), start, resumed.group(2))
        match = _CALL.match(line)
        assert match, line
        call = (match.group(2), match.group(3), int(match.group(4)))
        if main_thread and match.group(1) != first:
            call = None
        if resumed:
            calls[at] = call
        else:
            calls.append(call)
    assert not open_calls, open_calls
    return [call for call in calls if call is not None]


_FD_PATH = re.compile(r"^-?\d+<(.*?)>(?:,|$)")


def fd_path(arguments):
    """The path of the descriptor that a traced call's arguments begin with,
    relative to the run's directory ("paper/news4_1.gif", "paper"), or None
    when they do not begin with one."""
    match = _FD_PATH.match(arguments)
    if match is None:
        return None
    parts = match.group(1).split("/")
    return "/".join(parts[parts.index("paper"):]) if "paper" in parts else match.group(1)


def injected_run(scratch, syscall, fault, n, arguments=()):
    """mad2gif in scratch, the n-th call of syscall failing with fault."""
    done = subprocess.run(
        ["strace", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall,
         "-e", "inject=%s:error=%s:when=%d" % (syscall, fault, n), programs.mad2gif,
         *arguments],
        cwd=scratch.dir, env=full_env(sanitizer_env()), stdin=subprocess.DEVNULL,
        capture_output=True, timeout=600)
    return Run(done.returncode, done.stdout, done.stderr)


def quoted(arguments):
    """The first quoted string of an argument text."""
    return re.search(r'"([^"]*)"', arguments).group(1)


def writes_by_file(page_files, arguments=()):
    """Each write of an undisturbed run as (file, size), where file is the
    output's name, or 'stdout'; and the sizes of each output's writes."""
    writes, sizes = [], {}
    for _, arguments, result in trace(page_files, ["write"], paths=True, arguments=arguments):
        path = fd_path(arguments)
        target = "stdout" if arguments.startswith("1<") else os.path.basename(path)
        writes.append((target, result))
        sizes.setdefault(target, []).append(result)
    return writes, sizes


def page_of(name):
    """(file number, page number) of an output name such as news4_2.gif."""
    number, page = re.fullmatch(r"news(\d+)_(\d)\.gif", name).groups()
    return int(number), int(page)


def become_subreaper():
    """Orphans of this process's children are handed to it, to be reaped."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


MKFS_VFAT = shutil.which("mkfs.vfat") or "/usr/sbin/mkfs.vfat"


def fat_unavailable():
    """Why no FAT file system can be mounted here through FUSE, or None."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "no /dev/fuse to use"
    for program, package in ((shutil.which("fusefat"), "fusefat"), (shutil.which("fusermount"), "fuse"),
                             (MKFS_VFAT if os.access(MKFS_VFAT, os.X_OK) else None, "dosfstools")):
        if program is None:
            return "no %s (Debian package %s)" % (package, package)
    return None


@contextlib.contextmanager
def fat_mount(mib=64):
    """The directory of a FAT32 file system made in an image file of mib
    MiB and mounted through FUSE with Debian's fusefat, for the test's
    time; unmounted and gone at the end."""
    with tempfile.TemporaryDirectory(prefix="mad2gif-fat-") as work:
        image, mount = os.path.join(work, "fat.img"), os.path.join(work, "mount")
        with open(image, "wb") as out:
            out.truncate(mib << 20)
        subprocess.run([MKFS_VFAT, "-F", "32", image], check=True, capture_output=True)
        os.mkdir(mount)
        # hard_remove: a file removed while open goes at once, as on a
        # stick's own driver, not under a hidden name until its last close.
        subprocess.run(["fusefat", "-o", "rw+,hard_remove", image, mount], check=True,
                       capture_output=True)
        try:
            yield mount
        finally:
            subprocess.run(["fusermount", "-u", mount], check=True, capture_output=True)
