"""What the console receives: the messages in the character set of the
user's locale, and each progress line before the work that it announces."""
import errno
import fcntl
import os
import resource
import shlex
import subprocess
import tempfile

from batch_support import (GIF_DISK_FULL, DELETION_FAILED, DIRECTORY_IN_USE, DIRECTORY_NOT_DURABLE, FILE_NOT_DURABLE,
                           GIF_OPEN, NO_PAGE_FILES, NOT_REGULAR, PAGE_FILE, PAGE_FILE_CHANGED,
                           PAGE_FILE_SHORT, PAGE_FILE_TOO_LONG, READ_FAILED, RESTORED, STDOUT_FAILED,
                           WAITING_FOR_DIRECTORY, BatchTestCase, file_output, main, programs,
                           read_at_least, run, shim_env, short_note, writer_failure)

LOCALE_VARIABLES = ("LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG")

# The character sets that the C library transliterates into: ISO-8859-5
# has Cyrillic letters where ISO-8859-1 has the umlauts and sharp s.
TRANSLITERATED = {"\u00e4": "a", "\u00f6": "o", "\u00fc": "u", "\u00df": "ss"}


def in_charset(charset):
    """What code page 437 bytes become in the character set, None for the
    bytes as they are."""
    def convert(cp437_bytes):
        if charset is None:
            return cp437_bytes
        text = cp437_bytes.decode("cp437")
        if charset == "iso-8859-5":
            text = "".join(TRANSLITERATED.get(c, c) for c in text)
        return text.encode(charset)
    return convert


# The locale settings of a run (the others unset), and the character set
# its output is in (None: the code page 437 bytes as they are).
LOCALES = [
    ({"LC_ALL": "C"}, None),
    ({"LC_ALL": "POSIX"}, None),
    ({"LC_ALL": "C.UTF-8"}, "utf-8"),
    ({"LANG": "C.UTF-8"}, "utf-8"),
    ({"LANG": "C", "LC_CTYPE": "C.UTF-8"}, "utf-8"),
    ({"LANG": "C.UTF-8", "LC_CTYPE": "POSIX"}, None),
    ({"LC_MESSAGES": "C.UTF-8"}, None),
    ({"LC_ALL": "de_DE.ISO-8859-1"}, "iso-8859-1"),
    ({"LANG": "de_DE.ISO-8859-1"}, "iso-8859-1"),
    ({"LC_ALL": "ru_RU.ISO-8859-5"}, "iso-8859-5"),
]
MADE_LOCALES = ("de_DE.ISO-8859-1", "ru_RU.ISO-8859-5")

# Page file 1 converted, page file 2 stopped at its third page by a
# directory at the output's name that cannot be deleted. Both are empty:
# page file 1 has its note after its Lösche line; page file 2 never gets to
# its own. STOPPED_CONSOLE is both streams as a terminal shows them.
STOPPED_OUTPUT = file_output(1) + file_output(2)[:file_output(2).index(b"\nSeite 4")]
STOPPED_MESSAGE = writer_failure(GIF_OPEN, "paper/news2_3.gif", "File exists")
STOPPED_ERRORS = short_note(1) + STOPPED_MESSAGE
STOPPED_CONSOLE = (file_output(1) + short_note(1) + file_output(2)[:file_output(2).index(b"\nSeite 4")]
                   + STOPPED_MESSAGE)


def locale_env(settings):
    env = {name: "" for name in LOCALE_VARIABLES}  # empty counts as unset
    env.update(settings)
    return env


def made_locales(directory):
    """The environment for the locales of MADE_LOCALES: none when the
    machine has them all, else LOCPATH for all of them, made with localedef
    into the directory (from Debian's locales package). A LOCPATH hides the
    machine's locale archive, so that all are made then."""
    have = subprocess.run(["locale", "-a"], capture_output=True, check=True).stdout.decode().split()
    normal = {name.lower().replace("-", "") for name in have}
    if all(name.lower().replace("-", "") in normal for name in MADE_LOCALES):
        return {}
    for name in MADE_LOCALES:
        language, charset = name.split(".")
        subprocess.run(["localedef", "-i", language, "-f", charset,
                        os.path.join(directory, name)], check=True, capture_output=True)
    return {"LOCPATH": directory + ":/usr/lib/locale"}


class ConsoleTest(BatchTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.locales = tempfile.TemporaryDirectory()
        cls.locpath = made_locales(cls.locales.name)

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()
        super().tearDownClass()

    def stop_at_second_file(self):
        self.write_page_file(1, b"")
        self.write_page_file(2, b"")
        os.makedirs(self.path("news2_3.gif/in the way"))

    def test_messages_follow_the_character_set_of_the_locale(self):
        # A name with a u umlaut in UTF-8, as a user's shell passes it: the
        # user's own text is printed as given, never converted.
        directory = "\u00fcber".encode()
        for settings, charset in LOCALES:
            with self.subTest(settings=settings):
                self.new_scratch()
                self.stop_at_second_file()
                env = dict(locale_env(settings), **self.locpath)
                convert = in_charset(charset)

                result = run(self.dir, env)
                # The system's reason is the C library's, in the language of
                # the locale where it has one.
                message = (convert(STOPPED_ERRORS) if charset in (None, "utf-8") else
                           convert(short_note(1) + GIF_OPEN) + b"paper/news2_3.gif: ")
                self.assertEqual((result.status, result.stdout), (1, convert(STOPPED_OUTPUT)))
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), message.count(b"\n") + (
                    0 if charset in (None, "utf-8") else 1))
                # The DOS byte of the o umlaut only where the set is ASCII.
                self.assertEqual(b"\x94" in result.stdout + result.stderr, charset is None)

                usage = run(self.dir, env, arguments=["--help"]).stdout
                self.assertIn(convert(b"enth\x84lt sechs Seiten"), usage)
                self.assertIn(convert(b"wird die Seitendatei gel\x94scht.\n"), usage)
                self.assertIn(convert(b"zu wenig Speicher f\x81r die Farbtabelle\n"), usage)

                result = subprocess.run([programs.mad2gif, b"-C" + directory], cwd=self.dir,
                                        env=dict(os.environ, **env), capture_output=True)
                # The reason is the C library's, in the language of the
                # locale where it has one.
                reason = os.strerror(errno.ENOENT).encode() if charset in (None, "utf-8") else b""
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertTrue(result.stderr.startswith(
                    b"mad2gif: kann nicht in das Verzeichnis '%s' wechseln: %s" % (directory, reason)))
                self.assertTrue(result.stderr.endswith(b"\n"))

    def test_every_note_and_message_is_in_the_character_set_of_the_locale(self):
        # name, how the run is set up, its environment and arguments, the
        # message up to the system's reason (which is the C library's, in
        # the language of the locale) or whole, status.
        name1 = b"paper/news1.mad"
        cases = (
            ("not a regular file", lambda: os.mkfifo(self.path("news1.mad")), {}, (),
             NOT_REGULAR % name1 + NO_PAGE_FILES, 0),
            ("longer than six pages", lambda: self.write_page_file(1, b"\1" * 1500000), {}, (),
             PAGE_FILE_TOO_LONG % name1, 0),
            ("shorter than six pages, empty", lambda: self.write_page_file(1, b""), {}, (),
             PAGE_FILE_SHORT % name1, 0),
            ("one byte short of six pages", lambda: self.write_page_file(1, b"\1" * (PAGE_FILE - 1)),
             {}, (), PAGE_FILE_SHORT % name1, 0),
            ("one byte short of six pages, kept", lambda: self.write_page_file(1, b"\1" * (PAGE_FILE - 1)),
             {}, ("-k",), PAGE_FILE_SHORT % name1, 0),
            # The page files below are short: the note comes after the
            # Lösche line, before what fails later.
            ("changed during the run", lambda: self.write_page_file(1, b"\1" * 1000),
             shim_env(MAD2GIF_REWRITE_AT_SYNC="paper/news1.mad"), (),
             short_note(1) + PAGE_FILE_CHANGED % name1, 1),
            ("not deleted", lambda: self.write_page_file(1, b""),
             shim_env(MAD2GIF_KEEP_FILE="paper/news1.mad.deleting"), (),
             short_note(1) + DELETION_FAILED.split(b"%s: %s")[0] + name1 + b": ", 1),
            ("not read", lambda: self.write_page_file(1, b"\1" * 100000),
             shim_env(MAD2GIF_FAIL_READS=1), (), READ_FAILED.split(b"%s: %s")[0] + name1 + b": ",
             1),
            ("output not synced", lambda: self.write_page_file(1, b""),
             shim_env(MAD2GIF_FAIL_SYNC_OF="paper/news1_1.gif"), (),
             short_note(1) + FILE_NOT_DURABLE.split(b"%s: %s")[0] + b"paper/news1_", 1),
            ("directory not synced", lambda: self.write_page_file(1, b""),
             shim_env(MAD2GIF_FAIL_SYNC_OF="paper"), (),
             short_note(1) + DIRECTORY_NOT_DURABLE.split(b"%s: %s")[0] + b"paper: ", 1),
            # The last number too: every name a killed run can leave.
            ("put back after a killed run",
             lambda: open(self.path("news99.mad.deleting"), "wb").close(), {}, (),
             RESTORED % ((b"paper/news99.mad",) * 2), 0),
            ("a bad count of jobs", lambda: None, {}, ("-j", "x"),
             b"mad2gif: ung\x81ltige Zahl von Jobs 'x'\n"
             b"Weitere Informationen mit 'mad2gif --help'.\n", 2),
        )
        for settings, charset in [LOCALES[0], LOCALES[2], LOCALES[7]]:
            convert = in_charset(charset)
            for name, prepare, env, arguments, message, status in cases:
                with self.subTest(name, settings=settings):
                    self.new_scratch()
                    prepare()
                    result = run(self.dir, dict(env, **locale_env(settings), **self.locpath),
                                 arguments=arguments)
                    self.assertEqual(result.status, status, result.stderr)
                    self.assertTrue(result.stderr.startswith(convert(message)), result.stderr)
                    # No byte of code page 437 where the set is another.
                    if charset is not None:
                        self.assertFalse(any(byte in result.stdout + result.stderr
                                             for byte in (b"\x81", b"\x84", b"\x94")))

        # The directory of another run, and a standard output that is full.
        for settings, charset in [LOCALES[0], LOCALES[2], LOCALES[7]]:
            convert = in_charset(charset)
            with self.subTest("directory in use", settings=settings):
                self.new_scratch()
                held = os.open(self.paper, os.O_RDONLY)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    result = run(self.dir, dict(locale_env(settings), **self.locpath))
                finally:
                    os.close(held)
                self.assertEqual((result.status, result.stderr), (1, convert(DIRECTORY_IN_USE)))
            with self.subTest("stdout full", settings=settings), open("/dev/full", "wb") as full:
                self.new_scratch()
                self.write_page_file(1, b"")
                done = subprocess.run([programs.mad2gif], cwd=self.dir, stdout=full,
                                      stderr=subprocess.PIPE,
                                      env=dict(os.environ, **locale_env(settings), **self.locpath))
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith(
                    convert(short_note(1) + STDOUT_FAILED.split(b"%s")[0])), done.stderr)

    def test_texts_are_in_the_locales_set_under_every_limit(self):
        # The conversion is set up before any page file or output is
        # opened, and where iconv cannot be had under the limit, the texts
        # go out in ASCII stand-ins, never as code page 437 bytes. Under
        # UTF-8 they need no iconv at all: every limit gives them whole.
        stand_ins = {"\u00e4": "a", "\u00f6": "o", "\u00fc": "u", "\u00df": "ss"}
        ascii_form = lambda cp437: "".join(stand_ins.get(c, c) for c in cp437.decode("cp437")).encode()
        note = NOT_REGULAR % b"paper/news1.mad"

        def limited(resource_kind, limit):
            return lambda: resource.setrlimit(resource_kind, (limit, limit))

        # The sanitizer runtime reserves far more address space than any of
        # these limits: it does not load under them.
        limits = [("descriptors", limited(resource.RLIMIT_NOFILE, n)) for n in (4, 5, 6)] + [
            ("%d MiB" % mib, limited(resource.RLIMIT_AS, mib << 20)) for mib in range(4, 17)
            if not programs.sanitized]
        for settings, charset in [LOCALES[2], LOCALES[7]]:
            convert = in_charset(charset)
            for what, preexec in limits:
                with self.subTest(what, settings=settings):
                    self.new_scratch()
                    os.mkfifo(self.path("news1.mad"))
                    self.write_page_file(2, b"\1" * 1000)
                    result = run(self.dir, dict(locale_env(settings), **self.locpath), preexec_fn=preexec)
                    printed = result.stdout + result.stderr
                    self.assertFalse(any(byte in printed for byte in (b"\x81", b"\x84", b"\x94", b"\xe1")),
                                     printed)
                    if charset == "utf-8":
                        printed.decode("utf-8")  # whole characters only
                        self.assertTrue(result.stderr.startswith(convert(note)), result.stderr)
                    else:
                        self.assertTrue(result.stderr.startswith((convert(note), ascii_form(note))),
                                        result.stderr)

        # Without iconv's modules: the stand-ins, for the converter's texts
        # and for the writer's message alike.
        with self.subTest("no iconv"):
            self.new_scratch()
            os.mkfifo(self.path("news1.mad"))
            self.write_page_file(2, b"\1" * 1000)
            env = dict(locale_env(LOCALES[7][0]), **self.locpath, **shim_env(MAD2GIF_NO_ICONV=1))
            result = run(self.dir, env, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100)))
            self.assertEqual((result.status, result.stdout),
                             (1, ascii_form(file_output(2)[:file_output(2).index(b"\nSeite 2")])))
            # The reason is the C library's, in the language of the locale.
            self.assertTrue(result.stderr.startswith(
                ascii_form(note) + ascii_form(GIF_DISK_FULL) + b"paper/news2_1.gif: "), result.stderr)

    def test_progress_lines_come_before_the_writers_message(self):
        # Both streams into one pipe, as on a terminal: a buffered progress
        # line would come out after the message, at exit.
        self.stop_at_second_file()
        done = subprocess.run([programs.mad2gif], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual((done.returncode, done.stdout), (1, STOPPED_CONSOLE))

    def test_a_short_page_files_note_comes_after_its_last_line_in_every_locale(self):
        # Both streams into one pipe: the note follows the Lösche (or
        # Bleibt) line of a page file shorter than six pages, before the
        # next page file's lines; one of six pages or more gets none, and
        # only a long one without -k its own. One job or several alike.
        empty, short, full, long = b"", b"\1" * (PAGE_FILE - 1), b"\1" * PAGE_FILE, b"\1" * (PAGE_FILE + 1)
        note = short_note
        cases = (
            ("empty", {1: empty}, (), file_output(1) + note(1)),
            ("one byte short", {1: short}, (), file_output(1) + note(1)),
            ("one byte short, kept", {1: short}, ("-k",), file_output(1, kept=True) + note(1)),
            ("empty, kept", {1: empty}, ("-k",), file_output(1, kept=True) + note(1)),
            ("short ones among others", {1: full, 2: empty, 3: long, 4: short}, (),
             file_output(1) + file_output(2) + note(2) + file_output(3, kept=True) +
             PAGE_FILE_TOO_LONG % b"paper/news3.mad" + file_output(4) + note(4)),
            ("short ones among others, kept", {1: full, 2: empty, 3: long, 4: short}, ("-k",),
             file_output(1, kept=True) + file_output(2, kept=True) + note(2) +
             file_output(3, kept=True) + file_output(4, kept=True) + note(4)),
        )
        for settings, charset in LOCALES:
            convert = in_charset(charset)
            for name, page_files, arguments, console in cases:
                for jobs in (("-j", "1"), ()):
                    with self.subTest(name, settings=settings, jobs=jobs):
                        self.new_scratch()
                        for number, data in page_files.items():
                            self.write_page_file(number, data)
                        done = subprocess.run(
                            [programs.mad2gif, *arguments, *jobs], cwd=self.dir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=dict(os.environ, **locale_env(settings), **self.locpath))
                        self.assertEqual((done.returncode, done.stdout), (0, convert(console)))
                        kept = [n for n in page_files if arguments or len(page_files[n]) > PAGE_FILE]
                        self.assertEqual(sorted(n for n in self.listing() if n.endswith(".mad")),
                                         sorted("news%d.mad" % n for n in kept))

    def test_a_run_that_waits_says_so_once_before_it_waits_in_every_locale(self):
        # The lock held as another run holds it; the message is read while
        # the lock is still held, so it came before the wait ended, and the
        # run's whole stderr at the end holds it once.
        for settings, charset in LOCALES:
            convert = in_charset(charset)
            for arguments in (("-w",), ("--wait",)):
                with self.subTest(settings=settings, arguments=arguments):
                    self.new_scratch()
                    self.write_page_file(1, b"")
                    held = os.open(self.paper, os.O_RDONLY)
                    try:
                        fcntl.flock(held, fcntl.LOCK_EX)
                        waiting = subprocess.Popen(
                            [programs.mad2gif, *arguments], cwd=self.dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0,
                            env=dict(os.environ, **locale_env(settings), **self.locpath))
                        said = read_at_least(waiting.stderr, len(convert(WAITING_FOR_DIRECTORY)))
                        self.assertEqual(self.listing(), ["news1.mad"])
                    finally:
                        os.close(held)
                    stdout, stderr = waiting.communicate(timeout=120)
                    self.assertEqual(said, convert(WAITING_FOR_DIRECTORY))
                    self.assertEqual((waiting.returncode, stdout, said + stderr),
                                     (0, convert(file_output(1)),
                                      convert(WAITING_FOR_DIRECTORY + short_note(1))))

    def test_a_terminal_shows_what_was_meant(self):
        """Under tmux, capture-pane shows what a person sees on the screen."""
        # The server and its client read the screen as UTF-8; only the
        # converter's locale changes.
        tmux_env = dict(os.environ, **locale_env({"LC_ALL": "C.UTF-8"}))
        tmux_env.pop("TMUX", None)

        def tmux(*arguments):
            done = subprocess.run(["tmux", "-u", "-S", os.path.join(self.dir, "tmux"), *arguments],
                                  env=tmux_env, check=True, capture_output=True, timeout=120)
            return done.stdout.decode()

        def screen(settings):
            self.new_scratch()
            self.stop_at_second_file()
            command = "env %s %s; tmux -S %s wait-for -S ended; sleep 600" % (
                " ".join("%s=%s" % item for item in locale_env(settings).items()),
                shlex.quote(programs.mad2gif), shlex.quote(os.path.join(self.dir, "tmux")))
            tmux("new-session", "-d", "-x", "100", "-y", "60", "-c", self.dir, "sh", "-c", command)
            try:
                tmux("wait-for", "ended")
                return tmux("capture-pane", "-p").rstrip("\n").split("\n")
            finally:
                tmux("kill-server")

        meant = STOPPED_CONSOLE.decode("cp437").split("\n")[:-1]
        lines = screen({"LC_ALL": "C.UTF-8"})
        self.assertEqual(lines, meant)
        self.assertIn("L\u00f6sche  : paper/news1.mad", lines)
        self.assertIn("GIF-Fehler: Konnte Datei nicht \u00f6ffnen.", lines)
        self.assertIn("Seitendatei k\u00fcrzer als sechs Seiten, fehlende Bytes als 0 gelesen: "
                      "paper/news1.mad.", lines)

        # The code page 437 bytes are no characters of UTF-8: the terminal
        # shows every line but cannot show the umlauts; up to the first one
        # the line is as meant.
        lines = screen({"LC_ALL": "C"})
        self.assertEqual(len(lines), len(meant))
        for shown, line in zip(lines, meant):
            umlauts = [c for c in "\u00e4\u00f6\u00fc\u00df" if c in line]
            if umlauts:
                for umlaut in umlauts:
                    self.assertNotIn(umlaut, shown)
                self.assertTrue(shown.startswith(line[:min(line.index(c) for c in umlauts)]), shown)
            else:
                self.assertEqual(shown, line)


if __name__ == "__main__":
    main()
