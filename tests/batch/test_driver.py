"""The run as a user sees it: which page files are taken, what is printed,
which files are written, replaced and deleted."""
import os
import stat

from batch_support import (NO_PAGE_FILES, NOT_REGULAR, ONE_JOB, RESTORED, BatchTestCase,
                           file_output, main, random_bytes, run, short_note)

# Exactly what the console receives for page files 3 and 5, and for 99.
OUTPUT_3_AND_5 = (
    b"\n\nDatei  : paper/news3.mad"
    b"\nSeite 1: paper/news3_1.gif"
    b"\nSeite 2: paper/news3_2.gif"
    b"\nSeite 3: paper/news3_3.gif"
    b"\nSeite 4: paper/news3_4.gif"
    b"\nSeite 5: paper/news3_5.gif"
    b"\nSeite 6: paper/news3_6.gif"
    b"\nL\x94sche  : paper/news3.mad\n"
    b"\n\nDatei  : paper/news5.mad"
    b"\nSeite 1: paper/news5_1.gif"
    b"\nSeite 2: paper/news5_2.gif"
    b"\nSeite 3: paper/news5_3.gif"
    b"\nSeite 4: paper/news5_4.gif"
    b"\nSeite 5: paper/news5_5.gif"
    b"\nSeite 6: paper/news5_6.gif"
    b"\nL\x94sche  : paper/news5.mad\n"
)
OUTPUT_99 = (
    b"\n\nDatei  : paper/news99.mad"
    b"\nSeite 1: paper/news99_1.gif"
    b"\nSeite 2: paper/news99_2.gif"
    b"\nSeite 3: paper/news99_3.gif"
    b"\nSeite 4: paper/news99_4.gif"
    b"\nSeite 5: paper/news99_5.gif"
    b"\nSeite 6: paper/news99_6.gif"
    b"\nL\x94sche  : paper/news99.mad\n"
)


def gif_names(number):
    return ["news%d_%d.gif" % (number, page) for page in range(1, 7)]


class DriverTest(BatchTestCase):
    def test_converts_the_page_files_present_in_number_order(self):
        for numbers, expected in (((5, 3), OUTPUT_3_AND_5), ((99,), OUTPUT_99)):
            with self.subTest(numbers=numbers):
                self.new_scratch()
                pages = {n: random_bytes(n, 6 * 248768) for n in numbers}
                for n in numbers:
                    self.write_page_file(n, pages[n])
                result = run(self.dir)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, expected, b""))
                self.assertEqual(self.listing(), sorted(sum((gif_names(n) for n in numbers), [])))
                for n in numbers:
                    self.assert_converted(n, pages[n])

    def test_names_outside_1_to_99_or_with_leading_zeros_are_not_taken(self):
        others = ("news0.mad", "news07.mad", "news100.mad", "news-1.mad", "news3.MAD")
        for name in others:
            with open(self.path(name), "wb") as out:
                out.write(b"\x05" * 1000)
        self.write_page_file(3, b"")
        result = run(self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (0, OUTPUT_3_AND_5[:OUTPUT_3_AND_5.index(b"\n\nDatei  : paper/news5")],
                          short_note(3)))
        self.assertEqual(self.listing(), sorted(list(others) + gif_names(3)))
        for name in others:
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), b"\x05" * 1000, name)

    def test_says_so_on_stderr_without_page_files(self):
        for setup in ("empty paper/", "no paper/"):
            with self.subTest(setup):
                self.new_scratch()
                if setup == "no paper/":
                    os.rmdir(self.paper)
                before = sorted(os.listdir(self.dir))
                result = run(self.dir)
                self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", NO_PAGE_FILES))
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_earlier_outputs_are_deleted_and_written_anew(self):
        data = random_bytes(3, 6 * 248768)
        self.write_page_file(3, data)
        # Longer than the new output: appending or a partial overwrite
        # would leave junk behind.
        with open(self.path("news3_2.gif"), "wb") as out:
            out.write(b"old" * 500000)
        # Deleting the name leaves another link to the old file untouched;
        # writing through it would change that file too.
        other = os.path.join(self.dir, "elsewhere.gif")
        with open(other, "wb") as out:
            out.write(b"keep me")
        os.link(other, self.path("news3_5.gif"))
        result = run(self.dir)
        self.assertEqual((result.status, result.stdout, result.stderr), (0, file_output(3), b""))
        self.assert_converted(3, data)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    def test_outputs_have_the_permissions_of_a_new_file(self):
        # Readable by a web server or another user unless the umask says
        # otherwise, as with any program that writes files.
        for umask in (0o022, 0o077, 0o002, 0o000):
            with self.subTest(umask=oct(umask)):
                self.new_scratch()
                self.write_page_file(3, b"")
                result = run(self.dir, preexec_fn=lambda: os.umask(umask))
                self.assertEqual((result.status, result.stderr), (0, short_note(3)))
                modes = {name: oct(stat.S_IMODE(os.stat(self.path(name)).st_mode))
                         for name in self.listing()}
                self.assertEqual(modes, {name: oct(0o666 & ~umask) for name in gif_names(3)})

    def test_notes_come_in_the_order_of_the_numbers_at_every_jobs(self):
        # The next page file is looked at while the current one is
        # converted; what that look passes over (names that are no page
        # files, a killed run's leftover) is still noted in its place, and
        # so is each file's shortness, after the file.
        data = random_bytes(1, 1000)
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs):
                self.new_scratch()
                self.write_page_file(1, data)
                os.mkdir(self.path("news2.mad"))
                with open(self.path("news3.mad.deleting"), "wb") as out:
                    out.write(data)
                os.symlink("news1.mad", self.path("news5.mad"))
                self.write_page_file(6, data)
                result = run(self.dir, arguments=jobs)
                self.assertEqual((result.status, result.stdout, result.stderr), (
                    0, file_output(1) + file_output(3) + file_output(6),
                    short_note(1) + NOT_REGULAR % b"paper/news2.mad" +
                    RESTORED % ((b"paper/news3.mad",) * 2) + short_note(3) +
                    NOT_REGULAR % b"paper/news5.mad" + short_note(6)))


if __name__ == "__main__":
    main()
