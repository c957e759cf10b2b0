"""The chart of the fixed palette in docs/images/palette.gif against the
converter's own table: the colour table of a page that mad2gif converts
here, decoded by Pillow, and the chart that palette_chart makes from it now.

    test_palette_chart.py --mad2gif PATH --make-pages PATH --palette-chart PATH --chart PATH
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

ENTRIES, PER_ROW = 256, 16


def luminance(rgb):
    red, green, blue = rgb
    return 0.299 * red + 0.587 * green + 0.114 * blue


class PaletteChartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="mad2gif-palette-")
        work = cls.scratch.name
        os.mkdir(os.path.join(work, "paper"))
        subprocess.run([ARGS.make_pages, "sample", os.path.join(work, "paper", "news1.mad")], check=True)
        subprocess.run([ARGS.mad2gif, "-k", "-C", work], check=True, stdout=subprocess.DEVNULL)
        cls.converted = os.path.join(work, "paper", "news1_1.gif")
        with Image.open(cls.converted) as page:
            table = page.getpalette()
        cls.table = [tuple(table[3 * i:3 * i + 3]) for i in range(len(table) // 3)]

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_chart_carries_the_converters_table_and_draws_swatch_i_with_index_i(self):
        self.assertEqual(len(self.table), ENTRIES)
        with Image.open(ARGS.chart) as chart:
            self.assertEqual(chart.mode, "P")
            palette = chart.getpalette()
            pixels = chart.load()
            width, height = chart.size
        self.assertEqual([tuple(palette[3 * i:3 * i + 3]) for i in range(ENTRIES)], self.table)
        cell_width, cell_height = width // PER_ROW, height // (ENTRIES // PER_ROW)
        for i in range(ENTRIES):
            left, top = i % PER_ROW * cell_width, i // PER_ROW * cell_height
            # Inside the grid lines: the swatch and its label.
            counts = collections.Counter(pixels[x, y] for x in range(left + 3, left + cell_width - 1)
                                         for y in range(top + 3, top + cell_height - 1))
            with self.subTest(index=i):
                swatch, _ = counts.most_common(1)[0]
                self.assertEqual(swatch, i)
                ink = set(counts) - {i}
                self.assertEqual(len(ink), 1, "one colour of digits")
                # The digits must stand out from the swatch they are on.
                contrast = abs(luminance(self.table[ink.pop()]) - luminance(self.table[i]))
                self.assertGreater(contrast, 100)

    def test_chart_is_what_the_tool_makes_from_a_converted_page_now(self):
        fresh = os.path.join(self.scratch.name, "palette.gif")
        subprocess.run([ARGS.palette_chart, self.converted, fresh], check=True)
        with open(fresh, "rb") as made, open(ARGS.chart, "rb") as committed:
            self.assertEqual(made.read(), committed.read(),
                             "docs/images/palette.gif is out of date: make it again with "
                             "palette_chart paper/news1_1.gif docs/images/palette.gif "
                             "from a page that mad2gif converted")

    def test_a_file_without_a_full_table_is_refused(self):
        bad = os.path.join(self.scratch.name, "short.gif")
        with open(self.converted, "rb") as f:
            head = f.read(100)
        with open(bad, "wb") as f:
            f.write(head)
        done = subprocess.run([ARGS.palette_chart, bad, os.path.join(self.scratch.name, "out.gif")],
                              capture_output=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"no GIF file with a table of 256 colours", done.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("--mad2gif", "--make-pages", "--palette-chart", "--chart"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
