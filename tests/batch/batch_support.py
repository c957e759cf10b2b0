"""Shared helpers of the batch tests: running mad2gif in a scratch
directory, building page files, and decoding the GIF files it writes.

Every test script takes the paths of the programs under test first:
    --mad2gif PATH --make-pages PATH --shim PATH --sanitized 0|1
and passes the rest of its command line to unittest.
"""
import argparse
import os
import random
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
    known, rest = parser.parse_known_args()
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


class BatchTestCase(unittest.TestCase):
    """A scratch directory with an empty paper/ for every test."""

    _scratch = None

    def setUp(self):
        self.new_scratch()

    def tearDown(self):
        self._scratch.cleanup()

    def new_scratch(self):
        """Starts over in a fresh directory, for one case of a table."""
        if self._scratch is not None:
            self._scratch.cleanup()
        self._scratch = tempfile.TemporaryDirectory(prefix="mad2gif-")
        self.dir = self._scratch.name
        self.paper = os.path.join(self.dir, "paper")
        os.mkdir(self.paper)

    def path(self, name):
        return os.path.join(self.paper, name)

    def write_page_file(self, number, data, directory=None):
        with open(os.path.join(directory or self.paper, "news%d.mad" % number), "wb") as out:
            out.write(data)

    def listing(self):
        return sorted(os.listdir(self.paper))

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


def file_output(number):
    """What a complete conversion of page file `number` prints."""
    lines = b"\n\nDatei  : paper/news%d.mad" % number
    for page in range(1, 7):
        lines += b"\nSeite %d: paper/news%d_%d.gif" % (page, number, page)
    return lines + b"\nL\x94sche  : paper/news%d.mad\n" % number
