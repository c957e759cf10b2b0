"""Page files of any size are converted into six pages: what a short file
lacks reads as 0, and a note after its Lösche (or Bleibt) line says so; it
is deleted all the same. What a long file has behind six pages is in no
output, so the file is kept, with a note; that is no failure. With -k every
file is kept, and a long one gets no note."""
from batch_support import (PAGE, PAGE_FILE, PAGE_FILE_SHORT, PAGE_FILE_TOO_LONG, PLANE, BatchTestCase,
                           file_output, main, random_bytes, run)

FULL = random_bytes(598, PAGE_FILE)

CASES = (
    ("empty", b""),
    ("one byte", FULL[:1]),
    ("one plane row", FULL[:104]),
    ("ends inside plane 2 of page 3", FULL[:2 * PAGE + 2 * PLANE + 1000]),
    ("ends inside a plane row", FULL[:PAGE + 3 * PLANE + 104 * 300 + 57]),
    ("one byte short", FULL[:PAGE_FILE - 1]),
    ("exactly six pages", FULL),
    ("one byte long", FULL + b"\x07"),
    ("longer than six pages", FULL + random_bytes(1, 100000)),
)


class PageSizeTest(BatchTestCase):
    def test_every_size_gives_six_pages_and_only_a_long_file_is_kept(self):
        for arguments in ((), ("-k",)):
            for name, data in CASES:
                with self.subTest(name, size=len(data), arguments=arguments):
                    self.new_scratch()
                    self.write_page_file(6, data)
                    long, short = len(data) > PAGE_FILE, len(data) < PAGE_FILE
                    kept = long or bool(arguments)
                    result = run(self.dir, arguments=arguments)
                    if short:
                        note = PAGE_FILE_SHORT % b"paper/news6.mad"
                    elif long and not arguments:
                        note = PAGE_FILE_TOO_LONG % b"paper/news6.mad"
                    else:
                        note = b""
                    self.assertEqual((result.status, result.stdout, result.stderr),
                                     (0, file_output(6, kept=kept), note))
                    self.assertEqual(self.listing(), sorted(["news6_%d.gif" % p for p in range(1, 7)]
                                                            + (["news6.mad"] if kept else [])))
                    self.assert_converted(6, data)
                    if kept:
                        self.assertEqual(self.read("news6.mad"), data)


if __name__ == "__main__":
    main()
