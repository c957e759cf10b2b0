"""Every pixel of every page, decoded by an independent decoder (Pillow),
is the byte that the planar layout places there; and the sample maker
writes that layout from row-major pixels."""
import os
import subprocess

from PIL import Image

from batch_support import (HEIGHT, PAGE, PAGE_FILE, WIDTH, BatchTestCase, file_output, main,
                           programs, random_bytes, run)

ALLOWED_INDICES = set(range(0, 6)) | set(range(32, 96)) | {208}


def make_pages(*args):
    subprocess.run([programs.make_pages] + [str(a) for a in args], check=True)


class PixelTest(BatchTestCase):
    def test_a_full_page_file_gives_six_complete_pages(self):
        # Random bytes: every pixel differs from its neighbours in the file,
        # so any misplaced byte shows.
        data = random_bytes(1492608, PAGE_FILE)
        self.assertEqual(len(data), 1492608)
        self.write_page_file(1, data)
        result = run(self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr), (0, file_output(1), b""))
        self.assert_converted(1, data)

    def test_the_corner_bytes_of_the_file_land_on_the_corner_pixels(self):
        data = bytearray(PAGE_FILE)
        marks = {(0, 0, 0): 0, (0, 1, 0): 62192, (0, 4, 0): 1, (0, 0, 1): 104,
                 (1, 0, 0): 248768, (5, 415, 597): 1492607}
        for value, offset in enumerate(marks.values(), start=1):
            data[offset] = value
        self.write_page_file(2, bytes(data))
        self.assertEqual(run(self.dir).status, 0)
        for value, (page, x, y) in enumerate(marks, start=1):
            with Image.open(self.path("news2_%d.gif" % (page + 1))) as image:
                self.assertEqual(image.getpixel((x, y)), value, (page, x, y))

    def test_the_sample_maker_writes_the_layout_the_converter_reads(self):
        pixels = random_bytes(7, PAGE_FILE)
        raw = os.path.join(self.dir, "pixels.raw")
        with open(raw, "wb") as out:
            out.write(pixels)
        make_pages("planar", raw, self.path("news4.mad"))
        self.assertEqual(run(self.dir).status, 0)
        for page in range(6):
            with Image.open(self.path("news4_%d.gif" % (page + 1))) as image:
                self.assertEqual(image.tobytes(), pixels[page * PAGE:(page + 1) * PAGE], page)

    def test_the_sample_maker_refuses_pixel_data_of_the_wrong_size(self):
        raw = os.path.join(self.dir, "pixels.raw")
        for size in (0, PAGE_FILE - 1, PAGE_FILE + 1):
            with self.subTest(size=size):
                with open(raw, "wb") as out:
                    out.write(b"\0" * size)
                done = subprocess.run([programs.make_pages, "planar", raw, self.path("news1.mad")],
                                      capture_output=True)
                self.assertEqual(done.returncode, 1)
                self.assertFalse(os.path.exists(self.path("news1.mad")))

    def test_the_sample_is_a_repeatable_newspaper_in_the_fixed_palette(self):
        make_pages("sample", self.path("news1.mad"))
        make_pages("sample", self.path("news2.mad"))
        make_pages("sample", self.path("news3.mad"), 2)
        with open(self.path("news1.mad"), "rb") as a, open(self.path("news2.mad"), "rb") as b, \
                open(self.path("news3.mad"), "rb") as c:
            first, again, other = a.read(), b.read(), c.read()
        self.assertEqual(len(first), PAGE_FILE)
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)
        self.assertEqual(run(self.dir).status, 0)
        pages = []
        for page in range(1, 7):
            with Image.open(self.path("news1_%d.gif" % page)) as image:
                pages.append(image.tobytes())
                histogram = image.histogram()
            used = {index for index, count in enumerate(histogram) if count}
            self.assertLessEqual(used, ALLOWED_INDICES, page)
            # Paper, black text, red headlines and photos on every page.
            self.assertTrue({0, 5, 208} <= used, page)
            self.assertGreater(len(used & set(range(32, 96))), 32, page)
            self.assertGreater(histogram[5], WIDTH * HEIGHT // 3, page)
        self.assertEqual(len(set(pages)), 6)


if __name__ == "__main__":
    main()
