"""Bad input for the converter, as tables of cases and what each leads to.

A page-file name that is not a regular file (a directory, a FIFO, a device,
a socket, a symbolic link to anything at all) is skipped, with a note
naming it, and what is there stays as it was; the FIFO must not hold the
run up waiting for a writer. Something in the way of an output is deleted
first, so that the output is a new file and nothing is written through a
link or into a FIFO; a directory that cannot be deleted ends the run with
the writer's message, and the page file stays. So does a link or a file
that appears at the name between the deletion and the naming of the
complete output, which never replaces what it finds, whether the file
system makes unnamed files or the name is created exclusively. (Page files of odd sizes: tests/batch/
test_page_sizes.py; an output that cannot be created at each of the run's
outputs: the open-error sweep in test_write_errors.py.)"""
import itertools
import os
import shutil
import socket
import stat
import unittest

from batch_support import (GIF_OPEN, NOT_REGULAR, NUMBERS, Scratch, Undisturbed, checks,
                           file_output, main, output_names, run, shim_env, small_page_files,
                           writer_failure)

# Each run stays far below this; a run that waits on a FIFO does not.
TIMEOUT = 60

FIRST, SECOND = NUMBERS

# Creating an output where something is already in the way.
exists = writer_failure(GIF_OPEN, "paper/news%d_2.gif" % FIRST, "File exists")


def directory(path, root):
    os.mkdir(path)


def directory_with_a_file(path, root):
    os.mkdir(path)
    with open(os.path.join(path, "inside"), "wb") as out:
        out.write(b"keep me")


def fifo(path, root):
    os.mkfifo(path)


def link_to_a_device(path, root):
    os.symlink("/dev/zero", path)


def dangling_link(path, root):
    os.symlink(os.path.join(root, "nowhere"), path)


def unix_socket(path, root):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(path)


def read_only_file(path, root):
    with open(path, "wb") as out:
        out.write(b"an earlier output")
    os.chmod(path, 0o444)


def link_to_a_file(path, root):
    with open(os.path.join(root, "elsewhere"), "wb") as out:
        out.write(b"keep me")
    os.symlink(os.path.join(root, "elsewhere"), path)


def what_is_at(path):
    """What a name holds, to tell whether anything was changed."""
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return ("link", os.readlink(path))
    if stat.S_ISDIR(mode):
        return ("directory", sorted((name, what_is_at(os.path.join(path, name)))
                                    for name in os.listdir(path)))
    if stat.S_ISREG(mode):
        with open(path, "rb") as f:
            return ("file", f.read())
    return ("special", stat.S_IFMT(mode))


def elsewhere(root):
    """The files outside paper/ that a case made, with their contents."""
    return {name: what_is_at(os.path.join(root, name))
            for name in sorted(os.listdir(root)) if name != "paper"}


class BadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.undisturbed = Undisturbed(small_page_files())

    def test_a_page_file_name_that_is_not_a_regular_file_is_skipped(self):
        note = NOT_REGULAR % b"paper/news%d.mad" % FIRST
        cases = (
            ("an empty directory", directory, note),
            ("a directory with a file in it", directory_with_a_file, note),
            ("a FIFO without a writer", fifo, note),
            ("a link to a character device", link_to_a_device, note),
            ("a dangling link", dangling_link, note),
            ("a link to a file elsewhere", link_to_a_file, note),
            ("a socket", unix_socket, note),
        )
        page_files = self.undisturbed.page_files
        for name, make, message in cases:
            with self.subTest(name), Scratch({SECOND: page_files[SECOND]}) as scratch:
                odd = scratch.path("news%d.mad" % FIRST)
                make(odd, scratch.dir)
                before = what_is_at(odd), elsewhere(scratch.dir)
                result = run(scratch.dir, timeout=TIMEOUT)
                self.assertEqual((result.status, result.stdout, result.stderr),
                            (0, file_output(SECOND), message))
                self.assertEqual((what_is_at(odd), elsewhere(scratch.dir)), before)
                self.assertEqual(scratch.listing(),
                            sorted(["news%d.mad" % FIRST] + output_names(SECOND)))
                for output in output_names(SECOND):
                    self.assertTrue(self.undisturbed.exact(scratch, output), output)

    def test_a_page_file_that_is_a_link_is_skipped(self):
        # Whatever it leads to: a page file elsewhere, a page file of the
        # same run (whether it has been converted and deleted yet must not
        # matter), itself.
        page_files = self.undisturbed.page_files
        cases = (("a page file elsewhere", "issue.mad"), ("the other page file", None),
                 ("itself", "news%d.mad" % SECOND))
        for name, target in cases:
            with self.subTest(name), Scratch({FIRST: page_files[FIRST]}) as scratch:
                if target == "issue.mad":
                    target = os.path.join(scratch.dir, target)
                    with open(target, "wb") as out:
                        out.write(page_files[SECOND])
                link = scratch.path("news%d.mad" % SECOND)
                os.symlink(target or "news%d.mad" % FIRST, link)
                before = what_is_at(link), elsewhere(scratch.dir)
                result = run(scratch.dir, timeout=TIMEOUT)
                self.assertEqual((result.status, result.stdout, result.stderr),
                                 (0, file_output(FIRST), NOT_REGULAR % b"paper/news%d.mad" % SECOND))
                self.assertEqual((what_is_at(link), elsewhere(scratch.dir)), before)
                self.assertEqual(scratch.listing(),
                                 sorted(["news%d.mad" % SECOND] + output_names(FIRST)))

    def test_what_is_in_the_way_of_an_output_is_replaced(self):
        cases = (
            ("an empty directory", directory),
            ("a FIFO without a reader", fifo),
            ("a read-only file", read_only_file),
            ("a link to a file elsewhere", link_to_a_file),
            ("a dangling link", dangling_link),
            ("a link to a character device", link_to_a_device),
        )
        for name, make in cases:
            with self.subTest(name), Scratch(self.undisturbed.page_files) as scratch:
                make(scratch.path("news%d_2.gif" % FIRST), scratch.dir)
                before = elsewhere(scratch.dir)
                result = run(scratch.dir, timeout=TIMEOUT)
                self.assertEqual((result.status, result.stdout, result.stderr),
                            (0, self.undisturbed.stdout, b""))
                checks.assert_converted_all(scratch, self.undisturbed)
                self.assertEqual(what_is_at(scratch.path("news%d_2.gif" % FIRST)),
                            ("file", self.undisturbed.outputs["news%d_2.gif" % FIRST]))
                # Nothing was written through a link.
                self.assertEqual(elsewhere(scratch.dir), before)

    def test_what_appears_at_an_output_after_its_deletion_stops_the_run_there(self):
        # The fault shim plants it right after the converter has deleted
        # the old output: the same race as another program's.
        cases = (
            ("a link to a file elsewhere", "elsewhere"),
            ("a dangling link", "nowhere"),
            ("a file", None),
        )
        output = "news%d_2.gif" % FIRST
        # Where the file system makes no unnamed files, the output is written
        # under a name of the run's own first: what appears there stops the
        # run just as well, and nothing is written through it.
        places = ((True, output), (False, output), (False, output + ".writing"))
        for (name, link), (unnamed, planted) in itertools.product(cases, places):
            with self.subTest(name, unnamed_files=unnamed, at=planted), \
                    Scratch(self.undisturbed.page_files) as scratch:
                with open(os.path.join(scratch.dir, "elsewhere"), "wb") as out:
                    out.write(b"keep me")
                settings = {"MAD2GIF_PLANT_AT": "paper/" + planted}
                if not unnamed:
                    settings["MAD2GIF_NO_TMPFILE"] = "1"
                if link:
                    settings["MAD2GIF_PLANT_LINK"] = os.path.join(scratch.dir, link)
                before = elsewhere(scratch.dir)
                result = run(scratch.dir, shim_env(**settings), timeout=TIMEOUT)
                checks.assert_stopped_at(scratch, self.undisturbed, result, FIRST, 2, exists)
                self.assertEqual(what_is_at(scratch.path(planted)),
                                 ("link", settings["MAD2GIF_PLANT_LINK"]) if link else
                                 ("file", b"planted"))
                self.assertEqual(elsewhere(scratch.dir), before)
                checks.assert_rerun_completes(scratch, self.undisturbed)
                self.assertEqual(elsewhere(scratch.dir), before)

    def test_a_directory_that_cannot_be_deleted_stops_the_run_at_its_output(self):
        with Scratch(self.undisturbed.page_files) as scratch:
            obstacle = scratch.path("news%d_2.gif" % FIRST)
            directory_with_a_file(obstacle, scratch.dir)
            before = what_is_at(obstacle)
            result = run(scratch.dir, timeout=TIMEOUT)
            checks.assert_stopped_at(scratch, self.undisturbed, result, FIRST, 2, exists)
            self.assertEqual(what_is_at(obstacle), before)
            shutil.rmtree(obstacle)
            checks.assert_rerun_completes(scratch, self.undisturbed)


if __name__ == "__main__":
    main()
