"""Chromium as a client: headless, it loads a page that mad2gif converted
and the example animation from a local server, and decode.html sends back
what it drew on a canvas and what its image decoder says of the animation.

The page's expectation comes from the page file alone: its pixel indices
mapped through the converter's fixed palette.

usage: test_chromium.py --mad2gif PATH --make-pages PATH --animation PATH
                        --chromium PATH [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "batch"))
import batch_support as support  # noqa: E402
from headless_chromium import HeadlessChromium  # noqa: E402
from report_server import REPORT, ReportServer  # noqa: E402

# Loading both files takes the browser a second or two; this much means it
# is stuck.
REPORT_TIMEOUT = 60

BAND_ROWS = 32

# Pixels of the animation's frames as the decoder returns them, by frame,
# x and y; None is a transparent pixel, whose colour a canvas does not keep.
FRAME_PIXELS = [
    (0, 8, 8, (255, 0, 0, 255)),    # the red square
    (0, 0, 0, (0, 0, 255, 255)),    # the blue frame line
    (0, 1, 1, None),                # the ground
    (1, 24, 8, (255, 255, 0, 255)),  # the yellow square, from the local table
    (1, 20, 0, (0, 0, 255, 255)),   # the line through the second frame
    (1, 17, 1, None),               # the ground through both frames
]


class Programs:
    chromium = None
    animation = None


programs = Programs()


class Run:
    """What one browser run left: the page's report and posts, the
    browser's output and the server's log."""

    def __init__(self):
        self.report, self.posts, self.stderr, self.log = None, {}, "", ""


run = Run()


def varied_page_file():
    """Issue 1 of the sample newspaper, its first page's lowest rows
    replaced by runs of every palette index in turn and by noise over all
    of them, so that every entry of the table is drawn, next to the text,
    headlines and photos of the page."""
    with tempfile.TemporaryDirectory(prefix="mad2gif-pages-") as directory:
        sample, pixels_path = os.path.join(directory, "sample.mad"), os.path.join(directory, "pixels")
        support.make_pages("sample", sample, 1)
        with open(sample, "rb") as f:
            data = f.read()
        pages = [bytearray(support.page_pixels(data, page)) for page in range(6)]
        band = BAND_ROWS * support.WIDTH
        runs = bytes(i // 3 % 256 for i in range(band))
        pages[0][-2 * band:] = runs + support.random_bytes(1, band)
        assert len(set(pages[0])) == 256
        with open(pixels_path, "wb") as out:
            out.write(b"".join(pages))
        path = os.path.join(directory, "varied.mad")
        support.make_pages("planar", pixels_path, path)
        with open(path, "rb") as f:
            return f.read()


def expected_rgba(indices):
    """Opaque RGBA bytes of palette indices, through the converter's table."""
    palette = support.expected_palette()
    rgba = bytearray(4 * len(indices))
    for channel in range(3):
        rgba[channel::4] = indices.translate(bytes(palette[3 * i + channel] for i in range(256)))
    rgba[3::4] = b"\xff" * len(indices)
    return bytes(rgba)


def make_site(directory, page_file):
    """decode.html, page 1 of page_file as mad2gif converts it (page.gif)
    and the example's animation (animation.gif)."""
    shutil.copy(os.path.join(HERE, "decode.html"), directory)
    with support.Scratch({1: page_file}) as scratch:
        done = support.run(scratch.dir)
        assert (done.status, done.stderr) == (0, b""), done.stderr
        shutil.copy(scratch.path("news1_1.gif"), os.path.join(directory, "page.gif"))
    subprocess.run([programs.animation, os.path.join(directory, "animation.gif")], check=True)


def browse(site):
    """Has the browser load decode.html from site, and keeps what it
    reports. Fails when the browser ends or is silent before the report."""
    with ReportServer(site) as server:
        browser = HeadlessChromium(programs.chromium, server.url("decode.html"))
        try:
            deadline = time.monotonic() + REPORT_TIMEOUT
            while not server.wait_for_report(0.1):
                status = browser.exit_status()
                if status is not None:
                    raise AssertionError("chromium exited with status %d before the page "
                                         "reported" % status)
                if time.monotonic() > deadline:
                    raise AssertionError("no report from the page within %d s; chromium killed"
                                         % REPORT_TIMEOUT)
        finally:
            run.stderr, run.log = browser.stderr(), server.log()
            browser.stop()
        run.report = json.loads(server.posted(REPORT))
        run.posts = {name: server.posted("/pixels/" + name) for name in ("page", "frame0", "frame1")}
    if "error" in run.report:
        raise AssertionError("the page failed: " + run.report["error"])


class ChromiumTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.page_file = varied_page_file()
        with tempfile.TemporaryDirectory(prefix="mad2gif-site-") as site:
            make_site(site, cls.page_file)
            browse(site)

    def test_page_pixels_are_the_palette_colours_of_the_page_file(self):
        page = run.report["page"]
        self.assertEqual((page["width"], page["height"]), (support.WIDTH, support.HEIGHT))
        indices = support.page_pixels(self.page_file, 0)
        expected, drawn = expected_rgba(indices), run.posts["page"]
        self.assertEqual(len(drawn), len(expected))
        wrong = [i for i in range(0, len(expected), 4) if drawn[i:i + 4] != expected[i:i + 4]]
        if wrong:
            first = wrong[0] // 4
            self.fail("%d pixels differ; the first, (%d, %d) of index %d, is %s, expected %s" % (
                len(wrong), first % support.WIDTH, first // support.WIDTH, indices[first],
                tuple(drawn[wrong[0]:wrong[0] + 4]), tuple(expected[wrong[0]:wrong[0] + 4])))

    def test_animation_plays_two_frames_without_end(self):
        animation = run.report["animation"]
        self.assertEqual(animation["frameCount"], 2)
        # Microseconds in the decoder's frames.
        self.assertEqual([frame["duration"] / 1000 for frame in animation["frames"]], [500, 1000])
        self.assertEqual(animation["repetitionCount"], "Infinity")

    def test_animation_frames_keep_transparency(self):
        frames = run.report["animation"]["frames"]
        self.assertEqual([(f["width"], f["height"]) for f in frames], [(32, 16)] * 2)
        for frame, x, y, colour in FRAME_PIXELS:
            with self.subTest(frame=frame, x=x, y=y):
                at = 4 * (y * frames[frame]["width"] + x)
                pixel = tuple(run.posts["frame%d" % frame][at:at + 4])
                if colour is None:
                    self.assertEqual(pixel[3], 0, pixel)
                else:
                    self.assertEqual(pixel, colour)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--mad2gif", required=True)
    parser.add_argument("--make-pages", required=True)
    parser.add_argument("--animation", required=True)
    parser.add_argument("--chromium", required=True)
    known, rest = parser.parse_known_args()
    support.programs.mad2gif = os.path.abspath(known.mad2gif)
    support.programs.make_pages = os.path.abspath(known.make_pages)
    programs.animation = os.path.abspath(known.animation)
    programs.chromium = known.chromium
    done = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    if not done.result.wasSuccessful():
        print("\n--- chromium's output ---\n%s\n--- requests ---\n%s" % (run.stderr, run.log))
        sys.exit(1)


if __name__ == "__main__":
    main()
