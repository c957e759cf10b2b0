"""What the console receives: the messages in the character set of the
user's locale, and each progress line before the work that it announces."""
import os
import shlex
import subprocess

from batch_support import (GIF_OPEN, BatchTestCase, file_output, main, programs, run,
                           writer_failure)

LOCALE_VARIABLES = ("LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG")

# The locale settings of a run (the others unset), and whether its
# character set is UTF-8.
LOCALES = [
    ({"LC_ALL": "C"}, False),
    ({"LC_ALL": "POSIX"}, False),
    ({"LC_ALL": "C.UTF-8"}, True),
    ({"LANG": "C.UTF-8"}, True),
    ({"LANG": "C", "LC_CTYPE": "C.UTF-8"}, True),
    ({"LANG": "C.UTF-8", "LC_CTYPE": "POSIX"}, False),
    ({"LC_MESSAGES": "C.UTF-8"}, False),
]

# Page file 1 converted, page file 2 stopped at its third page by a
# directory at the output's name that cannot be deleted.
STOPPED_OUTPUT = file_output(1) + file_output(2)[:file_output(2).index(b"\nSeite 4")]
STOPPED_MESSAGE = writer_failure(GIF_OPEN, "paper/news2_3.gif", "File exists")


def locale_env(settings):
    env = {name: "" for name in LOCALE_VARIABLES}  # empty counts as unset
    env.update(settings)
    return env


def in_utf8(cp437_bytes):
    return cp437_bytes.decode("cp437").encode("utf-8")


class ConsoleTest(BatchTestCase):
    def stop_at_second_file(self):
        self.write_page_file(1, b"")
        self.write_page_file(2, b"")
        os.makedirs(self.path("news2_3.gif/in the way"))

    def test_messages_follow_the_character_set_of_the_locale(self):
        # A name with a u umlaut in UTF-8, as a user's shell passes it: the
        # user's own text is printed as given, never converted.
        directory = "\u00fcber".encode()
        for settings, utf8 in LOCALES:
            with self.subTest(settings=settings):
                self.new_scratch()
                self.stop_at_second_file()
                env = locale_env(settings)
                convert = in_utf8 if utf8 else bytes

                result = run(self.dir, env)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, convert(STOPPED_OUTPUT), convert(STOPPED_MESSAGE)))
                self.assertEqual(b"\xc3\xb6" in result.stdout + result.stderr, utf8)

                usage = run(self.dir, env, arguments=["--help"]).stdout
                self.assertIn(convert(b"enth\x84lt sechs Seiten"), usage)
                self.assertIn(convert(b"wird die Seitendatei gel\x94scht.\n"), usage)
                self.assertIn(convert(b"zu wenig Speicher f\x81r die Farbtabelle\n"), usage)

                result = subprocess.run([programs.mad2gif, b"-C" + directory], cwd=self.dir,
                                        env=dict(os.environ, **env), capture_output=True)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, b"", b"mad2gif: kann nicht in das Verzeichnis '%s' wechseln: "
                                          b"No such file or directory\n" % directory))

    def test_progress_lines_come_before_the_writers_message(self):
        # Both streams into one pipe, as on a terminal: a buffered progress
        # line would come out after the message, at exit.
        self.stop_at_second_file()
        done = subprocess.run([programs.mad2gif], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual((done.returncode, done.stdout), (1, STOPPED_OUTPUT + STOPPED_MESSAGE))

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

        meant = (STOPPED_OUTPUT + STOPPED_MESSAGE).decode("cp437").split("\n")[:-1]
        lines = screen({"LC_ALL": "C.UTF-8"})
        self.assertEqual(lines, meant)
        self.assertIn("L\u00f6sche  : paper/news1.mad", lines)
        self.assertIn("GIF-Fehler: Konnte Datei nicht \u00f6ffnen.", lines)

        # The code page 437 bytes are no characters of UTF-8: the terminal
        # shows every line but cannot show the umlaut.
        lines = screen({"LC_ALL": "C"})
        self.assertEqual(len(lines), len(meant))
        for shown, line in zip(lines, meant):
            if "\u00f6" in line:
                self.assertNotIn("\u00f6", shown)
            else:
                self.assertEqual(shown, line)


if __name__ == "__main__":
    main()
