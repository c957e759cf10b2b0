"""Other programs in paper/ while a run converts it. A second run does not
convert while the first holds the directory's lock, and the lock goes with
the process that held it, killed or not. A page file that another program
renames over, rewrites in place, appends to or deletes after the run has
opened it is kept (when it is still there), reported after the next page
file's pages, and the run ends with status 1; the next page file stays
too. Two runs started close together, one of them killed in half the
trials, never lose a page.

A change is made when the run has printed the Datei line of that page file,
and the run is held there: its output goes into a pipe that the test has
filled but for the bytes up to that line, so that its next line waits until
the change is made. By then the run has taken its record of the file, and
it cannot have got to the deletion, however slow the machine."""
import fcntl
import os
import random
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from batch_support import (DELETION_FAILED, DIRECTORY_IN_USE, DIRECTORY_NOT_LOCKED, NO_PAGE_FILES, ONE_JOB,
                           NOT_RESTORED, PAGE_FILE_CHANGED, PAGE_FILE_CHANGED_ASIDE, WAITING_FOR_DIRECTORY,
                           Scratch, stdout_of_failed_deletion, Undisturbed, checks, file_output, full_env,
                           injected_run, main, page_file_of, noise, programs, read_at_least, report, run,
                           shim_env, short_note, stdout_until, sweep)

FIRST, SECOND = 4, 7
SECOND_LINK = "second link"


def start(scratch, arguments=(), env=None):
    return subprocess.Popen([programs.mad2gif, *arguments], cwd=scratch.dir,
                            env=full_env(env or {}), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)


# Two pages of a pipe: the test fills the first, and the second but for the
# bytes the run may write.
HELD_PIPE = 8192


class Held:
    """mad2gif in scratch (with the variables env besides), held at its
    first write after `before`, the bytes it prints up to there."""

    def __init__(self, scratch, before, env=None):
        self.read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, HELD_PIPE)
        self.filler = HELD_PIPE - len(before)
        os.write(write_end, b"-" * self.filler)
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([programs.mad2gif], cwd=scratch.dir,
                                        env=full_env(env or {}), stdin=subprocess.DEVNULL,
                                        stdout=write_end, stderr=self.errors)
        os.close(write_end)
        # Held once the pipe is full.
        while self.waiting() < HELD_PIPE:
            assert self.process.poll() is None, "the run ended before it was held"
            time.sleep(0.001)

    def waiting(self):
        return struct.unpack("i", fcntl.ioctl(self.read_end, termios.FIONREAD, b"\0" * 4))[0]

    def finish(self):
        """Lets the run go on to its end: its status, stdout and stderr."""
        with os.fdopen(self.read_end, "rb") as out:
            stdout = out.read()[self.filler:]
        self.process.wait(timeout=120)
        self.errors.seek(0)
        stderr = self.errors.read()
        self.errors.close()
        return self.process.returncode, stdout, stderr


def rename_over(path, data):
    with open(path + ".new", "wb") as out:
        out.write(data)
    os.rename(path + ".new", path)


def rewrite_in_place(path, data):
    # The same bytes again: only the file's times tell.
    with open(path, "r+b") as out:
        out.write(data)


def append(path, data):
    with open(path, "ab") as out:
        out.write(data)


def copy_renamed_over(path, data):
    # Its size and modification time too: only the inode tells.
    status = os.stat(path)
    with open(path + ".new", "wb") as out:
        out.write(data)
    os.utime(path + ".new", ns=(status.st_atime_ns, status.st_mtime_ns))
    os.rename(path + ".new", path)


def delete(path, data):
    os.unlink(path)


def second_link(path):
    return os.path.join(os.path.dirname(os.path.dirname(path)), SECOND_LINK)


def rewrite_and_unlink_the_other(path, data):
    # The lost link explains the change time, not the modification time.
    rewrite_in_place(path, data)
    os.unlink(second_link(path))


def rewrite_with_times_put_back(path, data, later_ns=0):
    # As rsync --inplace -t or touch -r leave it: only the change time
    # tells, and a change time moves for harmless reasons too. A nanosecond
    # later is within the same second: a check of the seconds alone misses
    # it.
    status = os.stat(path)
    rewrite_in_place(path, data)
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + later_ns))


def rewrite_a_nanosecond_later(path, data):
    rewrite_with_times_put_back(path, data, later_ns=1)


def rewrite_with_times_put_back_and_unlink_the_other(path, data):
    rewrite_with_times_put_back(path, data)
    os.unlink(second_link(path))


def add_a_link(path, data):
    # Harmless: the change time moves, the bytes stay.
    os.link(path, second_link(path))


def many_page_files(count):
    return {number: page_file_of([noise(number * 10 + page, 3000) for page in range(6)])
            for number in range(1, count + 1)}


class OtherProgramsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed({number: page_file_of(
            [noise(number * 10 + page, 20000) for page in range(6)]) for number in (FIRST, SECOND)})

    def test_a_second_run_does_not_convert_while_the_first_holds_the_lock(self):
        undisturbed = self.undisturbed
        with Scratch(undisturbed.page_files) as scratch:
            holder = os.open(scratch.paper, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(holder, fcntl.LOCK_EX)
            result = run(scratch.dir)
            self.assertEqual((result.status, result.stdout, result.stderr),
                             (1, b"", DIRECTORY_IN_USE))
            self.assertEqual(scratch.listing(), ["news%d.mad" % FIRST, "news%d.mad" % SECOND])

            # With --wait, the run says that it waits, while the lock is
            # still held, then waits for the lock and converts; the message
            # comes once, however long the wait.
            waiting = start(scratch, ["--wait"])
            said = read_at_least(waiting.stderr, len(WAITING_FOR_DIRECTORY))
            self.assertEqual(said, WAITING_FOR_DIRECTORY)
            time.sleep(0.5)
            self.assertIsNone(waiting.poll())
            self.assertEqual(scratch.listing(), ["news%d.mad" % FIRST, "news%d.mad" % SECOND])
            os.close(holder)
            stdout, stderr = waiting.communicate(timeout=120)
            self.assertEqual((waiting.returncode, stdout, said + stderr),
                             (0, undisturbed.stdout, WAITING_FOR_DIRECTORY))
            checks.assert_converted_all(scratch, undisturbed)

            # With --wait and no other run, the lock is had at once: no
            # message.
            scratch.write_page_file(FIRST, undisturbed.page_files[FIRST])
            result = run(scratch.dir, arguments=["--wait"])
            self.assertEqual((result.status, result.stdout, result.stderr),
                             (0, file_output(FIRST), b""))

    def test_a_lock_that_fails_is_no_lock_held_by_another_run(self):
        # Only a lock held elsewhere reads as another run; any other failure
        # of the lock is reported with its reason, with or without --wait.
        undisturbed = self.undisturbed
        for arguments in ((), ("--wait",)):
            with self.subTest(arguments=arguments), Scratch(undisturbed.page_files) as scratch:
                result = injected_run(scratch, "flock", "ENOLCK", 1, arguments)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (1, b"", DIRECTORY_NOT_LOCKED % (b"paper", b"No locks available")))
                self.assertEqual(scratch.listing(), ["news%d.mad" % FIRST, "news%d.mad" % SECOND])
                checks.assert_rerun_completes(scratch, undisturbed)

    def test_a_paper_that_is_no_directory_holds_no_page_files(self):
        with Scratch({}) as scratch:
            os.rmdir(scratch.paper)
            with open(scratch.paper, "wb") as out:
                out.write(b"not a directory")
            result = run(scratch.dir)
            self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", NO_PAGE_FILES))
            with open(scratch.paper, "rb") as f:
                self.assertEqual(f.read(), b"not a directory")

    def test_the_lock_does_not_outlive_a_killed_run(self):
        undisturbed = self.undisturbed
        with Scratch(undisturbed.page_files) as scratch:
            # Killed by the fault shim at its first sync, lock held.
            killed = run(scratch.dir, shim_env(MAD2GIF_KILL_SYNC=1))
            self.assertEqual(killed.status, -signal.SIGKILL)
            checks.assert_nothing_lost(scratch, undisturbed)
            checks.assert_rerun_completes(scratch, undisturbed)

    def test_a_page_file_changed_after_it_was_opened_is_kept(self):
        undisturbed = self.undisturbed
        replacement = noise(99, len(undisturbed.page_files[FIRST]))
        same = undisturbed.page_files[FIRST]
        # name, the change, the page file after it (None: gone; "deleted":
        # nothing was changed that matters, and it is deleted), and whether
        # the run read the bytes it had before (a rewrite may overlap the
        # read). A page file with a second link loses one when the name is
        # renamed over, as when a link of it is deleted.
        cases = (
            ("renamed over", rename_over, replacement, True),
            ("rewritten in place, the same bytes", rewrite_in_place, "deleted", True),
            ("given a second link", add_a_link, "deleted", True),
            ("rewritten in place, other bytes", rewrite_in_place, replacement, False),
            ("rewritten in place, other bytes, its times put back", rewrite_with_times_put_back,
             replacement, False),
            ("rewritten in place, other bytes, a nanosecond later", rewrite_a_nanosecond_later,
             replacement, False),
            ("appended to", append, same + b"\x05" * 4096, True),
            ("with a second link, renamed over by a copy of the same size and times",
             copy_renamed_over, same, True),
            ("with a second link, rewritten in place and the other link deleted",
             rewrite_and_unlink_the_other, replacement, False),
            ("with a second link, rewritten in place, its times put back and the other link "
             "deleted", rewrite_with_times_put_back_and_unlink_the_other, replacement, False),
            ("deleted", delete, None, True),
        )
        name = "news%d.mad" % FIRST
        for case, change, after, read_before in cases:
            with self.subTest(case), Scratch(undisturbed.page_files) as scratch:
                # An hour old, so that a change cannot keep the times it had.
                past = time.time() - 3600
                os.utime(scratch.path(name), (past, past))
                if change in (copy_renamed_over, rewrite_and_unlink_the_other,
                              rewrite_with_times_put_back_and_unlink_the_other):
                    os.link(scratch.path(name), os.path.join(scratch.dir, SECOND_LINK))
                held = Held(scratch, stdout_until(undisturbed.numbers, FIRST, 0))
                self.assertFalse(scratch.exists("news%d_1.gif" % FIRST), "the run was not held")
                change(scratch.path(name), b"\x05" * 4096 if change is append else
                       same if after == "deleted" else after)
                status, stdout, stderr = held.finish()
                if after == "deleted":
                    self.assertEqual((status, stdout, stderr), (0, undisturbed.stdout, b""))
                    checks.assert_converted_all(scratch, undisturbed)
                    continue
                # Reported after the next page file's pages, which stays
                # too. The outputs are those of the file that was read.
                self.assertEqual((status, stdout, stderr), (
                    1, stdout_of_failed_deletion(undisturbed.numbers, FIRST),
                    PAGE_FILE_CHANGED % (b"paper/" + name.encode())))
                self.assertEqual(scratch.read(name) if scratch.exists(name) else None, after)
                self.assertEqual(scratch.read("news%d.mad" % SECOND),
                                 undisturbed.page_files[SECOND])
                self.assertFalse(scratch.exists(name + ".deleting"))
                for output in undisturbed.outputs:
                    if read_before or not output.startswith("news%d_" % FIRST):
                        self.assertTrue(undisturbed.exact(scratch, output), output)

    def test_a_page_file_read_again_in_short_pieces_is_deleted(self):
        # A second link moves the change time, so the check reads the bytes
        # again; a file system may give each read fewer than asked for, and
        # the rest comes with the next.
        undisturbed = self.undisturbed
        with Scratch(undisturbed.page_files) as scratch:
            held = Held(scratch, stdout_until(undisturbed.numbers, FIRST, 0),
                        shim_env(MAD2GIF_SHORT_READS=1000))
            add_a_link(scratch.path("news%d.mad" % FIRST), None)
            self.assertEqual(held.finish(), (0, undisturbed.stdout, b""))
            checks.assert_converted_all(scratch, undisturbed)

    def test_a_file_renamed_onto_the_name_during_the_deletion_stays(self):
        # The way many programs save: a new file renamed over the name, here
        # right before the page file is removed. What is removed is the file
        # that was read, under the run's own name; the new one is never
        # touched.
        undisturbed = self.undisturbed
        name = "news%d.mad" % FIRST
        for jobs in (ONE_JOB, ()):
            with self.subTest(jobs=jobs), Scratch(undisturbed.page_files) as scratch:
                result = run(scratch.dir, shim_env(MAD2GIF_REPLACE_AT_REMOVE="paper/" + name),
                             arguments=jobs)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, undisturbed.stdout, b""))
                self.assertEqual(scratch.read(name), b"replaced")
                self.assertEqual(scratch.listing(), sorted([name] + list(undisturbed.outputs)))

    def test_a_changed_page_file_whose_name_is_taken_stays_under_the_runs_name(self):
        # Rewritten during the run, and another file at its name by the time
        # the check finds the change: neither is lost, the message names
        # both, and the next run leaves both as they are and says so.
        undisturbed = self.undisturbed
        name = "news%d.mad" % FIRST
        with Scratch(undisturbed.page_files) as scratch:
            result = run(scratch.dir, shim_env(MAD2GIF_REWRITE_AT_SYNC="paper/" + name,
                                               MAD2GIF_PLANT_AT="paper/" + name))
            self.assertEqual((result.status, result.stderr), (1, PAGE_FILE_CHANGED_ASIDE % (
                b"paper/" + name.encode(), b"paper/" + name.encode() + b".deleting")))
            changed = b"\xff" + undisturbed.page_files[FIRST][1:]
            self.assertEqual(scratch.read(name + ".deleting"), changed)
            self.assertEqual(scratch.read(name), b"planted")
            # The file at the name is converted, but cannot take the
            # deletion's name while the other holds it.
            again = run(scratch.dir)
            page_file = b"paper/" + name.encode()
            # The planted file is short: its note comes after its Lösche
            # line, before the deletion fails.
            self.assertEqual((again.status, again.stderr), (1, (
                NOT_RESTORED % (page_file + b".deleting", page_file) + short_note(FIRST) +
                DELETION_FAILED % (page_file, b"File exists"))))
            self.assertEqual(scratch.read(name + ".deleting"), changed)
            self.assertEqual(scratch.read(name), b"planted")

    def test_the_last_page_file_changed_is_reported_at_the_end(self):
        # No next page file's syncs report it: the run's end does.
        undisturbed = self.undisturbed
        name = "news%d.mad" % SECOND
        replacement = noise(98, len(undisturbed.page_files[SECOND]))
        with Scratch(undisturbed.page_files) as scratch:
            held = Held(scratch, stdout_until(undisturbed.numbers, SECOND, 0))
            self.assertFalse(scratch.exists("news%d_1.gif" % SECOND), "the run was not held")
            rename_over(scratch.path(name), replacement)
            self.assertEqual(held.finish(), (1, undisturbed.stdout,
                                             PAGE_FILE_CHANGED % (b"paper/" + name.encode())))
            self.assertEqual(scratch.read(name), replacement)
            self.assertFalse(scratch.exists("news%d.mad" % FIRST))
            for output in undisturbed.outputs:
                self.assertTrue(undisturbed.exact(scratch, output), output)

    def test_two_runs_started_together_lose_nothing(self):
        page_files = many_page_files(20)
        undisturbed = Undisturbed(page_files)

        def attempt(trial):
            rng = random.Random(trial)
            with Scratch(page_files) as scratch:
                first = start(scratch)
                time.sleep(rng.uniform(0.010, 0.050))
                second = start(scratch)
                victim = first if trial % 4 == 0 else second if trial % 4 == 1 else None
                if victim is not None:
                    time.sleep(rng.uniform(0.0, 0.1))
                    victim.kill()
                results = [(p, *p.communicate(timeout=300)) for p in (first, second)]
                # A run that finds the lock taken converts nothing; the
                # second, started after the first has ended, may find no
                # page file left to convert.
                allowed = {first: ((0, b""), (1, DIRECTORY_IN_USE)),
                           second: ((0, b""), (1, DIRECTORY_IN_USE), (0, NO_PAGE_FILES))}
                for p, _, err in results:
                    if p is not victim:
                        self.assertIn((p.returncode, err), allowed[p])
                checks.assert_nothing_lost(scratch, undisturbed)
                checks.assert_rerun_completes(scratch, undisturbed)
                return "killed" if victim else "both ended"

        outcomes = sweep(self, range(40), attempt)
        report("two runs on one paper/ (20 page files, the second started 10 to 50 ms after the "
               "first, one of them killed in half the trials): %d trials, nothing lost; %s"
               % (len(outcomes), ", ".join("%s: %d" % (o, outcomes.count(o))
                                           for o in sorted(set(outcomes)))))


if __name__ == "__main__":
    main()
