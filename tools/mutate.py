#!/usr/bin/env python3
"""One-line fault sweep: does the test suite notice a deliberate small fault?

    tools/mutate.py [--scratch DIR] [--only TEXT] [--full] [MUTANTS]
    tools/mutate.py --placement [MUTANTS]

MUTANTS (default tools/mutants.txt) holds one mutant a line,

    path:line: original => replacement

which replaces the text `original` on that line of the file (it must occur
there exactly once; an empty replacement deletes it). The line number is a
hint: the code moves as it is worked on, so the line nearest to it that
holds the text exactly once is taken, with a note when it is another line.
An entry whose text no line holds once is reported and skipped, and counted
apart.
Lines starting with # are comments. The tree is copied into a scratch
directory (default /tmp/mutate-<branch>), built there once (RelWithDebInfo,
-j 8) and, for each mutant in turn, changed, rebuilt and tested with the
CTest subset for its file (writer tests for gif/, converter tests for
batch/), stopping at the first failing test. A mutant that the subset
misses is tested again with the whole suite before it counts as missed,
and a failing test is run once more on its own, so that a test that fails
by chance does not count a mutant as caught.
A mutant that does not build is reported, and counted in neither.
--only keeps the mutants whose line contains TEXT; --full always runs the
whole suite. Prints one line per mutant and the totals. --placement only
places every mutant in the tree as it is, builds nothing and fails when
one cannot be placed: the tests run it, so that the list follows the code.
"""
import argparse
import filecmp
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
JOBS = "8"
HANG_SECONDS = 180
SUBSETS = [
    ("gif/", r"^(writer|roundtrip|fuzz|install|threads|example|leaks\.writer)"),
    ("batch/", r"^(batch|reliability|leaks\.converter)"),
]
FAILED = re.compile(r"Test +#\d+: (\S+) \.*\s*\*+(Failed|Timeout|Exception)|"
                    r"Test +#\d+: (\S+) \.*\s*(Subprocess aborted|Child aborted)")


def parse(path):
    mutants = []
    with open(path, encoding="utf-8") as listing:
        for number, text in enumerate(listing, 1):
            text = text.rstrip("\n")
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            match = re.match(r"^([^:]+):(\d+): (.*?) => ?(.*)$", text)
            if not match:
                sys.exit(f"{path}:{number}: not 'path:line: original => replacement'")
            mutants.append((match[1], int(match[2]), match[3], match[4], text))
    return mutants


def copy_tree(scratch):
    """Copies the tracked and the new files of the worktree, leaving files
    whose content did not change alone, so that the build stays incremental."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT,
                            check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source, target = os.path.join(ROOT, name), os.path.join(scratch, name)
        if not os.path.isfile(source):
            continue
        if os.path.exists(target) and filecmp.cmp(source, target, shallow=False):
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
        os.utime(target)


def build(source, build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    return subprocess.run(["cmake", "--build", build_dir, "-j", JOBS], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def run_tests(build_dir, regex):
    """The name of the first failing test, or None when all passed."""
    command = ["ctest", "--test-dir", build_dir, "-j", JOBS, "--stop-on-failure",
               "--timeout", str(HANG_SECONDS)]
    if regex:
        command += ["-R", regex]
    # The fault list's own check fails for every change the list names, as
    # the changed line no longer holds the entry's text.
    command += ["-E", r"^tools\.mutants_placed$"]
    # A fault that makes a test hang is caught once the run takes far longer
    # than any whole run does; the hanging test's own limit may be minutes.
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          start_new_session=True) as tests:
        try:
            output = tests.communicate(timeout=HANG_SECONDS)[0]
        except subprocess.TimeoutExpired:
            os.killpg(tests.pid, signal.SIGKILL)
            tests.communicate()
            return "(a test hung)"
    if tests.returncode == 0:
        return None
    for line in output.splitlines():
        match = FAILED.search(line)
        if match:
            return match[1] or match[3]
    return "(ctest failed)"


def confirmed_failure(build_dir, regex):
    """run_tests, with a failing test run once more on its own: one that then
    passes failed by chance (a test that is sensitive to the machine's load),
    and the tests are run again."""
    by = run_tests(build_dir, regex)
    if by and not by.startswith("(") and run_tests(build_dir, "^%s$" % re.escape(by)) is None:
        print(f"note: {by} failed, then passed on its own", flush=True)
        by = run_tests(build_dir, regex)
    return by


def locate(lines, number, original):
    """The line nearest to number that holds original exactly once (the
    earlier of two as near), or None."""
    holding = [at for at, line in enumerate(lines, 1) if line.count(original) == 1]
    return min(holding, key=lambda at: (abs(at - number), at), default=None)


def placement(mutants):
    """Where each mutant lands in the tree as it is: 0 when all land."""
    unplaced = 0
    for path, number, original, _, text in mutants:
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8") as file:
                lines = file.read().split("\n")
        except FileNotFoundError:
            lines = []
        if locate(lines, number, original) is None:
            unplaced += 1
            print(f"unplaced {text}  (no line of {path} holds the text once)")
    print(f"{len(mutants) - unplaced} of {len(mutants)} placed")
    return 1 if unplaced else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mutants", nargs="?", default=os.path.join(ROOT, "tools", "mutants.txt"))
    parser.add_argument("--scratch")
    parser.add_argument("--only", default="")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--placement", action="store_true")
    args = parser.parse_args()
    if args.placement:
        sys.exit(placement(parse(args.mutants)))
    branch = subprocess.run(["git", "rev-parse", "--abbrev-ref", "HEAD"], cwd=ROOT, check=True,
                            capture_output=True, text=True).stdout.strip().replace("/", "-")
    scratch = args.scratch or f"/tmp/mutate-{branch}"
    source, build_dir = os.path.join(scratch, "src"), os.path.join(scratch, "build")
    os.makedirs(source, exist_ok=True)
    copy_tree(source)
    if not build(source, build_dir) or run_tests(build_dir, None) is not None:
        sys.exit("the unchanged tree does not build or pass its tests")

    counts = {"caught": 0, "missed": 0, "unbuilt": 0, "unplaced": 0}
    for path, number, original, replacement, text in parse(args.mutants):
        if args.only not in text:
            continue
        target = os.path.join(source, path)
        try:
            with open(target, encoding="utf-8") as file:
                content = file.read()
        except FileNotFoundError:
            content = ""
        lines = content.split("\n")
        at = locate(lines, number, original)
        if at is None:
            counts["unplaced"] += 1
            print(f"unplaced {text}  (no line of {path} holds the text once)", flush=True)
            continue
        if at != number:
            print(f"note: {path}:{number} is now line {at}", flush=True)
        lines[at - 1] = lines[at - 1].replace(original, replacement)
        started = time.monotonic()
        try:
            with open(target, "w", encoding="utf-8") as file:
                file.write("\n".join(lines))
            if not build(source, build_dir):
                outcome, by = "unbuilt", ""
            else:
                regex = None if args.full else next(r for prefix, r in SUBSETS if path.startswith(prefix))
                by = confirmed_failure(build_dir, regex)
                if by is None and regex is not None:
                    by = confirmed_failure(build_dir, None)
                outcome = "caught" if by else "missed"
        finally:
            with open(target, "w", encoding="utf-8") as file:
                file.write(content)
            os.utime(target)
        counts[outcome] += 1
        print(f"{outcome:7} {time.monotonic() - started:5.0f}s {text}  {by or ''}", flush=True)
    tested = counts["caught"] + counts["missed"]
    share = 100 * counts["caught"] / tested if tested else 0
    print(f"{counts['caught']} of {tested} caught ({share:.1f} %), {counts['missed']} missed, "
          f"{counts['unbuilt']} did not build, {counts['unplaced']} could not be placed")
    # The build holds the last mutant's objects until the next build.
    build(source, build_dir)


if __name__ == "__main__":
    main()
