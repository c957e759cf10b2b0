"""The command line: what each option and each mistake does to the run, and
that --help, the manual page and the README tell the same story."""
import os
import re
import subprocess

from batch_support import NO_PAGE_FILES, BatchTestCase, file_output, main, run, short_note, trace

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MANUAL = os.path.join(SOURCE, "docs", "mad2gif.1")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(mad2gif VERSION ([0-9.]+)", f.read()).group(1)


TRY = b"Weitere Informationen mit 'mad2gif --help'.\n"
DATA = {1: b"\x05" * 1000, 2: b"\x03" * 2000}
# The page files are short: each one converted has its note on stderr.
NOTE = {number: short_note(number) for number in DATA}


def kept_output(number):
    return file_output(number, kept=True)


def version_text():
    return (b"mad2gif %s\nCopyright (C) 2026 mad2gif contributors\n"
            b"Lizenz: MIT <https://opensource.org/licenses/MIT>.\n" % project_version().encode())


def outputs(number):
    return ["news%d_%d.gif" % (number, page) for page in range(1, 7)]


# What a case leaves in a paper/ directory that held page file N.
def untouched(n):
    return ["news%d.mad" % n]


def converted(n):
    return outputs(n)


def kept(n):
    return sorted(untouched(n) + outputs(n))


USAGE = "usage"  # stands for the usage text, checked apart from the table

# Arguments, status, stdout, stderr, then what stays in paper/ (page file 1)
# and in other/paper/ (page file 2). other/ is where -C leads; empty/ has no
# paper/ at all.
CASES = [
    ([], 0, file_output(1), NOTE[1], converted(1), untouched(2)),
    (["--"], 0, file_output(1), NOTE[1], converted(1), untouched(2)),
    (["-k"], 0, kept_output(1), NOTE[1], kept(1), untouched(2)),
    (["--keep"], 0, kept_output(1), NOTE[1], kept(1), untouched(2)),
    (["--ke"], 0, kept_output(1), NOTE[1], kept(1), untouched(2)),
    (["-h"], 0, USAGE, b"", untouched(1), untouched(2)),
    (["--help"], 0, USAGE, b"", untouched(1), untouched(2)),
    (["-k", "--help"], 0, USAGE, b"", untouched(1), untouched(2)),
    (["--help", "--version"], 0, USAGE, b"", untouched(1), untouched(2)),
    (["-V"], 0, version_text(), b"", untouched(1), untouched(2)),
    (["--version"], 0, version_text(), b"", untouched(1), untouched(2)),
    (["-w"], 0, file_output(1), NOTE[1], converted(1), untouched(2)),
    (["-j", "1"], 0, file_output(1), NOTE[1], converted(1), untouched(2)),
    (["-j3", "-k"], 0, kept_output(1), NOTE[1], kept(1), untouched(2)),
    (["--jobs=64"], 0, file_output(1), NOTE[1], converted(1), untouched(2)),
    (["-j", "0"], 2, b"", b"mad2gif: ung\x81ltige Zahl von Jobs '0'\n" + TRY, untouched(1),
     untouched(2)),
    (["--jobs=2x"], 2, b"", b"mad2gif: ung\x81ltige Zahl von Jobs '2x'\n" + TRY, untouched(1),
     untouched(2)),
    (["-j", "-3"], 2, b"", b"mad2gif: ung\x81ltige Zahl von Jobs '-3'\n" + TRY, untouched(1),
     untouched(2)),
    (["-j", "-99999999999999999999"], 2, b"",
     b"mad2gif: ung\x81ltige Zahl von Jobs '-99999999999999999999'\n" + TRY, untouched(1),
     untouched(2)),
    (["--jobs"], 2, b"", b"mad2gif: Option '--jobs' verlangt ein Argument\n" + TRY,
     untouched(1), untouched(2)),
    (["--wait", "-k"], 0, kept_output(1), NOTE[1], kept(1), untouched(2)),
    (["-C", "other"], 0, file_output(2), NOTE[2], untouched(1), converted(2)),
    (["--directory=other", "-k"], 0, kept_output(2), NOTE[2], untouched(1), kept(2)),
    (["-kC", "other"], 0, kept_output(2), NOTE[2], untouched(1), kept(2)),
    (["--dir", "other"], 0, file_output(2), NOTE[2], untouched(1), converted(2)),
    (["-C", "missing", "-C", "other"], 0, file_output(2), NOTE[2], untouched(1), converted(2)),
    (["-C", "empty"], 0, b"", NO_PAGE_FILES, untouched(1), untouched(2)),
    (["-C", "missing"], 2, b"",
     b"mad2gif: kann nicht in das Verzeichnis 'missing' wechseln: No such file or directory\n",
     untouched(1), untouched(2)),
    (["--directory=paper/news1.mad"], 2, b"",
     b"mad2gif: kann nicht in das Verzeichnis 'paper/news1.mad' wechseln: Not a directory\n",
     untouched(1), untouched(2)),
    (["-x"], 2, b"", b"mad2gif: unbekannte Option '-x'\n" + TRY, untouched(1), untouched(2)),
    (["-kx"], 2, b"", b"mad2gif: unbekannte Option '-x'\n" + TRY, untouched(1), untouched(2)),
    (["--bogus", "--help"], 2, b"", b"mad2gif: unbekannte Option '--bogus'\n" + TRY,
     untouched(1), untouched(2)),
    (["--help=full"], 2, b"", b"mad2gif: Option '--help=full' erlaubt kein Argument\n" + TRY,
     untouched(1), untouched(2)),
    (["-C"], 2, b"", b"mad2gif: Option '-C' verlangt ein Argument\n" + TRY, untouched(1), untouched(2)),
    (["-kC"], 2, b"", b"mad2gif: Option '-C' verlangt ein Argument\n" + TRY, untouched(1), untouched(2)),
    (["--version=1"], 2, b"", b"mad2gif: Option '--version=1' erlaubt kein Argument\n" + TRY,
     untouched(1), untouched(2)),
    (["--wait=yes"], 2, b"", b"mad2gif: Option '--wait=yes' erlaubt kein Argument\n" + TRY,
     untouched(1), untouched(2)),
    (["-k", "--directory"], 2, b"", b"mad2gif: Option '--directory' verlangt ein Argument\n" + TRY,
     untouched(1), untouched(2)),
    (["paper/news1.mad"], 2, b"", b"mad2gif: unerwartetes Argument 'paper/news1.mad'\n" + TRY,
     untouched(1), untouched(2)),
    (["-k", "--", "-k"], 2, b"", b"mad2gif: unerwartetes Argument '-k'\n" + TRY,
     untouched(1), untouched(2)),
]


class OptionsTest(BatchTestCase):
    def set_up_directories(self):
        self.other = os.path.join(self.dir, "other", "paper")
        os.makedirs(self.other)
        os.mkdir(os.path.join(self.dir, "empty"))
        self.write_page_file(1, DATA[1])
        with open(os.path.join(self.other, "news2.mad"), "wb") as out:
            out.write(DATA[2])

    def assert_page_files_intact(self):
        for number, directory in ((1, self.paper), (2, self.other)):
            path = os.path.join(directory, "news%d.mad" % number)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), DATA[number], path)

    def test_each_command_line_does_what_it_says(self):
        for arguments, status, stdout, stderr, paper, other in CASES:
            with self.subTest(arguments=arguments):
                self.new_scratch()
                self.set_up_directories()
                result = run(self.dir, arguments=arguments)
                if stdout == USAGE:
                    self.assertTrue(result.stdout.startswith(b"Aufruf: mad2gif [OPTION]...\n"),
                                    result.stdout)
                    stdout = result.stdout
                self.assertEqual((result.status, result.stdout, result.stderr), (status, stdout, stderr))
                self.assertEqual((self.listing(), sorted(os.listdir(self.other))), (paper, other))
                self.assertEqual(sorted(os.listdir(self.dir)), ["empty", "other", "paper"])
                self.assert_page_files_intact()

    def test_each_job_is_a_thread_that_encodes(self):
        # The default is one job for each usable processor, at most twelve;
        # more than twelve count as twelve. A run of one job starts no
        # thread at all.
        usable = len(os.sched_getaffinity(0))
        default = min(usable, 12) if usable > 1 else 0

        def threads(*arguments):
            calls = trace({1: DATA[1]}, ["clone", "clone3"], arguments=arguments)
            return sum(1 for _, _, result in calls if result > 0)

        for arguments, workers in ((("-j", "1"), 0), (("-j", "3"), 3), (("--jobs=64",), 12),
                                   (("-j", "40000"), 12), (("-j", "99999999999999999999"), 12),
                                   ((), default)):
            self.assertEqual(threads(*arguments), workers, arguments)


def render(path):
    """The manual page as plain text, as man shows it on a terminal."""
    done = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", path], capture_output=True, check=True)
    return done.stdout.decode("ascii")


def section(text, start, end=None):
    """The lines of text after the line that matches start, up to the next
    line that matches end, or to the end."""
    lines = text.splitlines()
    first = next(i for i, line in enumerate(lines) if re.match(start, line))
    last = next((i for i in range(first + 1, len(lines)) if end and re.match(end, lines[i])), len(lines))
    return "\n".join(lines[first + 1:last])


def options_in(text):
    return set(re.findall(r"(?<![\w-])(-[A-Za-z]|--[a-z][a-z-]+)\b", text))


def statuses_in(text):
    """Numbers that begin a line: the entries of a list of statuses."""
    return set(re.findall(r"^\W*(\d+)\b", text, re.M))


class ManualTest(BatchTestCase):
    def test_renders_without_warnings(self):
        for command in (["groff", "-ww", "-z", "-man", MANUAL],
                        ["mandoc", "-T", "lint", "-W", "all", MANUAL]):
            with self.subTest(command=command[0]):
                done = subprocess.run(command, capture_output=True)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def test_help_manual_and_readme_agree(self):
        usage = run(self.dir, arguments=["--help"]).stdout.decode("cp437")
        manual = render(MANUAL)
        with open(os.path.join(SOURCE, "README.md")) as f:
            readme = section(f.read(), r"## Usage", r"## ")
        # The manual's own version and the program's.
        self.assertRegex(manual.splitlines()[-1], r"\bmad2gif %s\b" % re.escape(project_version()))
        documented = {
            "--help": (options_in(section(usage, r"$", r"Exit-Status")),
                       statuses_in(section(usage, r"Exit-Status"))),
            "manual": (options_in(section(manual, r"OPTIONS", r"EXIT STATUS")),
                       statuses_in(section(manual, r"EXIT STATUS", r"FILES"))),
            "README": (options_in(section(readme, r"Options:", r"Exit status:")),
                       statuses_in(section(readme, r"Exit status:"))),
        }
        expected = ({"-C", "--directory", "-j", "--jobs", "-k", "--keep", "-w", "--wait", "-h",
                     "--help", "-V", "--version"},
                    {"0", "1", "2", "253"})
        for source, found in documented.items():
            with self.subTest(source=source):
                self.assertEqual(found, expected)


if __name__ == "__main__":
    main()
