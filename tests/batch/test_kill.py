"""A run killed at any point loses nothing: a page file is gone only when
its six pages are complete, no output name ever holds an incomplete file,
and the next run converts whatever is left."""
import itertools
import os
import signal
import subprocess
import tempfile
import time

from batch_support import (NO_PAGE_FILES, ONE_JOB, RESTORED, BatchTestCase, converted_samples, file_output, main, programs,
                           run, shim_env)

NUMBERS = (1, 2, 3)

# Where a run is killed. ("alloc", "N@S"): at the N-th allocation of S bytes
# (1024: the palette and the writer's copy of it, two per page; the places
# named below are those of a run of one job, the workers of a run of
# several allocate in the order they happen to run); ("remove",
# N): at the N-th deletion (six outputs, then the page file, per file);
# ("written", NAME): as soon as NAME is there.
SCENARIOS = (
    [("alloc", "1@1024")],          # page 1, before its encoding starts
    [("alloc", "2@1024")],          # page 1, being encoded
    [("alloc", "11@1024")],         # page 6 of the first file
    [("remove", 7)],                # just before the first page file goes
    [("remove", 9)],                # page 2 of the second file
    [("written", "news2_3.gif")],   # in the middle of the image data
    [("alloc", "5@1024"), ("remove", 3), ("written", "news3_1.gif")],
)


class KillTest(BatchTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="mad2gif-kill-")
        cls.page_files, cls.reference = converted_samples(cls.work.name, NUMBERS)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def killed_run(self, how, where, jobs):
        if how == "written":
            process = subprocess.Popen([programs.mad2gif, *jobs], cwd=self.dir,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            target = self.path(where)
            while process.poll() is None:
                if os.path.exists(target):
                    process.send_signal(signal.SIGKILL)
                    # A name is given only to a complete file.
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), self.reference[where], where)
                    break
                time.sleep(0.0005)
            process.wait()
            return
        variable = {"alloc": "MAD2GIF_KILL_ALLOC", "remove": "MAD2GIF_KILL_REMOVE"}[how]
        result = run(self.dir, shim_env(**{variable: where}), arguments=jobs)
        self.assertEqual(result.status, -signal.SIGKILL)

    def assert_nothing_lost(self):
        # Whatever has an output's name is that output, complete.
        for name in self.listing():
            if name.endswith(".gif"):
                self.assertEqual(self.read(name), self.reference[name], name)
        for number in NUMBERS:
            if os.path.exists(self.path("news%d.mad" % number)) or \
                    os.path.exists(self.path("news%d.mad.deleting" % number)):
                continue
            for page in range(1, 7):
                name = "news%d_%d.gif" % (number, page)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), self.reference[name], name)

    def test_a_killed_run_is_completed_by_the_next(self):
        for kills, jobs in itertools.product(SCENARIOS, (ONE_JOB, ())):
            with self.subTest(kills=kills, jobs=jobs):
                self.new_scratch()
                for number, data in self.page_files.items():
                    self.write_page_file(number, data)
                for how, where in kills:
                    self.killed_run(how, where, jobs)
                    self.assert_nothing_lost()
                # A page file killed in its deletion is put back first.
                aside = [n for n in NUMBERS if os.path.exists(self.path("news%d.mad.deleting" % n))]
                left = [n for n in NUMBERS if os.path.exists(self.path("news%d.mad" % n))
                        or n in aside]
                result = run(self.dir)
                # A run that got to its end before the kill leaves nothing.
                self.assertEqual((result.status, result.stderr), (0, b"".join(
                    RESTORED % ((b"paper/news%d.mad" % n,) * 2) for n in aside)
                    + (b"" if left else NO_PAGE_FILES)))
                self.assertEqual(result.stdout, b"".join(file_output(n) for n in left))
                self.assertEqual(self.listing(), sorted(self.reference))
                self.assert_nothing_lost()


if __name__ == "__main__":
    main()
