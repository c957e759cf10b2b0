"""Measures mad2gif on this machine against the same job done by a Pillow
script, by a Go program on the standard image/gif (when bench/run.sh could
build it) and by the durable floor (the files written, synced and deleted,
nothing encoded); prints the figures as Markdown tables and, with --charts,
draws them. Called by bench/run.sh, which builds the programs first.

    bench.py --build DIR [--smoke] [--busy-disk] [--also LABEL=PATH]... [--go PATH]
             [--charts DIR] [--into FILE]

With --busy-disk another process writes and syncs 4 MiB at a time in the
bench's scratch directory, on the file system of the runs, while the whole
runs are timed: the durable deletions on a disk that others use too.

Every converter given with --also must make the same 99-file run's outputs
as the built one, byte for byte; the bench ends with an error otherwise.

Every comparison is made within this one run. The measurements that are
compared take turns, several times over, so that a change in the load of a
shared machine falls on all of them alike; each figure is the median of its
turns, and each ratio is formed from two such medians. The figures are
reported, never checked against a limit: a missed target shows in the
table, not in the exit status. Only that the charts were drawn is checked.
"""
import argparse
import contextlib
import datetime
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

import charts

HERE = Path(__file__).resolve().parent
PAGE_BYTES = 416 * 598
FILE_BYTES = 6 * PAGE_BYTES
MIB = 1024 * 1024
JOBS = tuple(range(1, 13))  # the counts of jobs timed


class Setup:
    def __init__(self, smoke):
        self.smoke = smoke
        self.files = 2 if smoke else 99        # the whole run
        self.small_files = 1 if smoke else 10  # the run that shows how cost grows
        self.news_files = 1 if smoke else 4    # the sample pages timed in-process
        self.real_files = 1 if smoke else 4    # the realistic pages timed in-process
        self.turns = 1 if smoke else 7         # turns of every compared measurement
        self.rounds = 1 if smoke else 4        # rounds over the pages within a turn


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, **kwargs).stdout


def fields(line):
    return dict(field.split("=") for field in line.split())


def make_page_files(tools, source, count, realistic):
    for n in range(1, count + 1):
        run([tools["make_pages"], "sample", str(source / f"news{n}.mad"), str(n)])
    # Pages like real ones, drawn by ImageMagick: text pages, and pages of
    # photographs with film grain under text.
    for n in range(1, realistic + 1):
        for family, name in (("text", "real"), ("grain", "grain")):
            run([sys.executable, str(HERE / "realistic_pages.py"), str(source / f"{name}{n}.mad"),
                 str(n), tools["make_pages"], family])
    # Six pages each of two extremes: nothing but white paper, and noise.
    rng = random.Random(4)
    for name, pixels in (("white", bytes([5]) * FILE_BYTES), ("noise", rng.randbytes(FILE_BYTES))):
        raw = source / f"{name}.raw"
        raw.write_bytes(pixels)
        run([tools["make_pages"], "planar", str(raw), str(source / f"{name}.mad")])
        raw.unlink()


def take_turns(measures, turns):
    """Runs every measure once per turn; the median of each, by name."""
    results = {name: [] for name in measures}
    for _ in range(turns):
        for name, measure in measures.items():
            results[name].append(measure())
    return {name: statistics.median(values) for name, values in results.items()}


def in_process(command):
    """A measure: the per-page median in ms that page_bench or
    pillow_encode.py prints."""
    return lambda: float(fields(run([str(part) for part in command]))["median_us"]) / 1000


def sample_file(n):
    return f"news{n}.mad"


def whole_run(tools, argv, source, files, paper, peaks, env=None, source_file=sample_file):
    """A measure: one run of argv in the parent of paper over fresh copies of
    the page files 1 to `files` (the copying is not timed); wall time per
    page in ms. The peak memory goes to peaks[paper]. env: settings added
    to the run's environment. source_file(n) names the file in source that
    becomes page file n."""
    def measure():
        shutil.rmtree(paper.parent, ignore_errors=True)
        paper.mkdir(parents=True)
        for n in range(1, files + 1):
            shutil.copyfile(source / source_file(n), paper / f"news{n}.mad")
        # The copies go to disk now rather than during the timed run.
        os.sync()
        result = fields(run([tools["measure_run"], *argv], cwd=paper.parent,
                            env=dict(os.environ, **(env or {}))))
        made = [p.name for p in paper.iterdir()]
        if len(made) != files * 6 or not all(name.endswith(".gif") for name in made):
            sys.exit(f"bench: {argv[-1]} left {len(made)} files instead of {files * 6} GIF files")
        peaks[paper] = max(peaks.get(paper, 0), int(result["peak_kib"]))
        return float(result["seconds"]) * 1000 / (files * 6)
    return measure


def output_sizes(tools, converter, source, files, paper, sizes):
    """Writes to sizes, a line a page file, its number and the sizes of the
    six outputs the converter makes of it: what the durable floor writes."""
    paper.mkdir(parents=True)
    for n in range(1, files + 1):
        shutil.copyfile(source / sample_file(n), paper / sample_file(n))
    run([converter, "--keep"], cwd=paper.parent)
    sizes.write_text("".join(
        f"{n} " + " ".join(str((paper / f"news{n}_{p}.gif").stat().st_size) for p in range(1, 7)) + "\n"
        for n in range(1, files + 1)))


def same_bytes(first, second):
    """How many of the files in first are identical in second, and how many
    there are."""
    names = sorted(p.name for p in first.iterdir())
    same = sum((first / name).read_bytes() == (second / name).read_bytes()
               if (second / name).exists() else False for name in names)
    return same, len(names)


def same_pictures(first, second, numbers):
    for n in numbers:
        for p in range(1, 7):
            name = f"news{n}_{p}.gif"
            with Image.open(first / name) as a, Image.open(second / name) as b:
                if a.convert("RGB").tobytes() != b.convert("RGB").tobytes():
                    return False
    return True


def machine():
    model = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    return f"{model}, {os.cpu_count()} CPUs, Linux {platform.release()}"


def file_system(path):
    try:
        return " ".join(run(["findmnt", "-n", "-o", "SOURCE,FSTYPE,OPTIONS", "-T", str(path)]).split())
    except (OSError, subprocess.CalledProcessError):
        return "unknown (no findmnt)"


@contextlib.contextmanager
def busy_disk(directory, busy):
    """While the block runs, keeps the file system of directory busy with
    bench/busy_disk.py if busy is true. Yields a dict that holds, after
    the block, the writer's rounds of 4 MiB and the seconds it ran."""
    load = {}
    if not busy:
        yield load
        return
    directory.mkdir()
    writer = subprocess.Popen([sys.executable, str(HERE / "busy_disk.py"), str(directory)],
                              stdout=subprocess.PIPE, text=True)
    try:
        yield load
    finally:
        writer.terminate()
        output, _ = writer.communicate()
    if writer.returncode != 0:
        sys.exit(f"bench: the background writer ended with status {writer.returncode}")
    load.update({key: float(value) for key, value in fields(output).items()})


def compiler(build):
    cache = (build / "CMakeCache.txt").read_text()
    path = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)
    return run([path, "--version"]).splitlines()[0]


def go_version(go):
    if not go:
        return "no Go"
    # The peer's toolchain as it reports itself; the bench runs Go's
    # image/gif only as a peer and reads nothing of it.
    return run(["go", "version"]).strip().removeprefix("go version ")


BEGIN, END = "<!-- bench run: begin -->", "<!-- bench run: end -->"


def replace_run(document, text):
    """Puts text between the markers of the bench run in document."""
    before, begin, rest = document.read_text().partition(BEGIN)
    _, end, after = rest.partition(END)
    if not begin or not end:
        sys.exit(f"bench: {document} has no {BEGIN} ... {END}")
    document.write_text(f"{before}{BEGIN}\n\n{text}\n\n{END}{after}")


def verdict(met):
    return "met" if met else "missed"


def counted(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def converter_argument(text):
    label, _, path = text.partition("=")
    if not label or not path:
        raise argparse.ArgumentTypeError("expected LABEL=PATH")
    return label, str(Path(path).resolve())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True, help="release build directory")
    parser.add_argument("--smoke", action="store_true", help="a few seconds, figures not meaningful")
    parser.add_argument("--busy-disk", action="store_true",
                        help="time the whole runs with another process writing and syncing beside them")
    parser.add_argument("--also", type=converter_argument, action="append", default=[],
                        metavar="LABEL=PATH", help="another converter binary to time beside the built one")
    parser.add_argument("--go", help="the Go peer program, built by bench/run.sh when go is there")
    parser.add_argument("--charts", type=Path, help="draw the charts as PNG files into this directory")
    parser.add_argument("--into", type=Path,
                        help="also put the tables into this Markdown file, between its bench-run markers")
    args = parser.parse_args()
    setup = Setup(args.smoke)
    build = args.build.resolve()
    tools = {
        "make_pages": str(build / "tools/make_pages"),
        "page_bench": str(build / "bench/page_bench"),
        "measure_run": str(build / "bench/measure_run"),
        "no_sync": str(build / "bench/libno_sync.so"),
        "durable_floor": str(build / "bench/durable_floor"),
    }
    ours = [("mad2gif", str(build / "batch/mad2gif"))]
    ours += [(f"mad2gif, {label}", path) for label, path in args.also]
    page_bench = [tools["page_bench"]]
    pillow_encode = [sys.executable, HERE / "pillow_encode.py"]
    pillow_fastest = pillow_encode + ["--fastest"]
    rounds = setup.rounds

    with tempfile.TemporaryDirectory(prefix="mad2gif-bench-") as scratch:
        work = Path(scratch)
        source = work / "pages"
        source.mkdir()
        make_page_files(tools, source, setup.files, setup.real_files)
        news = [source / f"news{n}.mad" for n in range(1, setup.news_files + 1)]
        every = [source / f"news{n}.mad" for n in range(1, setup.files + 1)]
        # Each set with its target, the most its time may be of Pillow's
        # fastest save (optimize=False, no pass over the palette: the work
        # mad2gif does). The sample pages, a pixel font and flat fills, have
        # none: the realistic pages stand for real ones.
        real = range(1, setup.real_files + 1)
        sets = {
            "realistic": ([source / f"real{n}.mad" for n in real], 0.33),
            "realistic, grain": ([source / f"grain{n}.mad" for n in real], 0.33),
            "sample": (news, None),
            "all white": ([source / "white.mad"], 0.03),
            "noise": ([source / "noise.mad"], 0.25),
        }

        encoder = {}
        for name, (files, _) in sets.items():
            encoder[name] = take_turns({
                "mad2gif": in_process(page_bench + ["encode", rounds, *files]),
                "in place": in_process(page_bench + ["encode-in-place", rounds, *files]),
                "fastest": in_process(pillow_fastest + [rounds, *files]),
                "pillow": in_process(pillow_encode + [rounds, *files]),
            }, setup.turns)
        parts = take_turns({
            "read converter": in_process(page_bench + ["read", rounds, "converter", *news]),
            "read default": in_process(page_bench + ["read", rounds, 0, *news]),
            "read page": in_process(page_bench + ["read", rounds, PAGE_BYTES, *news]),
            "seeks": in_process(page_bench + ["seeks", rounds, *news]),
        }, setup.turns)

        peaks = {}
        pillow_convert = [sys.executable, str(HERE / "pillow_convert.py")]
        sizes = work / "sizes"
        output_sizes(tools, ours[0][1], source, setup.files, work / "sizes run" / "paper", sizes)

        # The realistic page files over and over, for a whole run of pages
        # like real ones.
        def realistic_file(n):
            return f"real{(n - 1) % setup.real_files + 1}.mad"

        def whole(key, argv, **kwargs):
            runs[key] = whole_run(tools, argv, source, setup.files, work / key / "paper", peaks, **kwargs)

        runs = {"floor": in_process(page_bench + ["encode", 1, *every])}
        whole("pillow", pillow_convert)
        whole("pillow fastest", pillow_convert + ["--fastest"])
        whole("pillow sync", pillow_convert + ["--fastest", "--sync"])
        whole("pillow real", pillow_convert, source_file=realistic_file)
        whole("0real", [ours[0][1]], source_file=realistic_file)
        whole("durable floor", [tools["durable_floor"], str(sizes)])
        if args.go:
            whole("go", [args.go])
            whole("go sync", [args.go, "-sync"])
        for i, (_, path) in enumerate(ours):
            whole(f"{i}", [path])
            for size, files in (("small", setup.small_files), ("single", 1)):
                runs[f"{i}{size}"] = whole_run(tools, [path], source, files, work / f"{i}{size}" / "paper", peaks)
            whole(f"{i}nosync", [path], env={"LD_PRELOAD": tools["no_sync"]})
        # The built converter at each count of jobs; the binaries given
        # with --also may not know the option.
        for n in JOBS:
            whole(f"0 j{n}", [ours[0][1], "-j", str(n)])
        load_before = os.getloadavg()[0]
        with busy_disk(work / "busy", args.busy_disk) as load:
            wall = take_turns(runs, setup.turns)
        load_after = os.getloadavg()[0]
        identical = {label: same_bytes(work / "0" / "paper", work / f"{i}" / "paper")
                     for i, (label, _) in enumerate(ours) if i > 0}
        for i, (label, _) in enumerate(ours):
            if not same_pictures(work / f"{i}" / "paper", work / "pillow" / "paper", {1, setup.files}):
                sys.exit(f"bench: {label} and the Pillow script made different pictures")
        for peer in ("pillow fastest", "pillow sync") + (("go", "go sync") if args.go else ()):
            if not same_pictures(work / "0" / "paper", work / peer / "paper", {1, setup.files}):
                sys.exit(f"bench: mad2gif and the {peer} program made different pictures")
        if not same_pictures(work / "0real" / "paper", work / "pillow real" / "paper", {1, setup.files}):
            sys.exit("bench: mad2gif and the Pillow script made different realistic pictures")
        runs_on = file_system(work)
        peak = {key.parent.name: value for key, value in peaks.items()}

    ms = "{:.2f} ms".format
    kib = "{:,} KiB".format
    pages, small_pages = setup.files * 6, setup.small_files * 6
    turns = f"median of {counted(setup.turns, 'turn')}"
    out = [
        f"mad2gif benchmark{' (smoke run: figures not meaningful)' if setup.smoke else ''}",
        "",
        f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- machine: {machine()}",
        f"- compiler: {compiler(build)}, release build; Pillow {Image.__version__}, "
        f"Python {platform.python_version()}; {go_version(args.go)}",
        f"- file system of the whole runs (findmnt -T of the scratch directory): {runs_on}",
        f"- load average over a minute: {load_before:.1f} as the whole runs began, {load_after:.1f} "
        "as they ended",
    ]
    if args.busy_disk:
        written = load["rounds"] * 4
        out.append(f"- disk: busy; while the whole runs were timed, another process wrote and synced "
                   f"4 MiB at a time in the scratch directory, then deleted it: {written:,.0f} MiB in "
                   f"{load['seconds']:.0f} s, {written / load['seconds']:.1f} MiB/s")
    else:
        out.append("- disk: quiet; no writer of the bench's own beside the runs (the machine's other "
                   "work goes on)")

    default, bare, one_job, floor = wall["0"], wall["0nosync"], wall["0 j1"], wall["durable floor"]
    fastest, synced = wall["pillow fastest"], wall["pillow sync"]
    least, most = min(peak["0small"], peak["0"]), max(peak["0small"], peak["0"])

    def at_most(value, bound):
        return f"{value:.2f}", f"≤ {bound:g}", verdict(value <= bound)

    def at_least(value, bound):
        return f"{value:.2f}", f"≥ {bound:g}", verdict(value >= bound)

    targets = []
    if args.go:
        targets += [
            ("durable run ÷ the Go program with syncs", f"{ms(default)} ÷ {ms(wall['go sync'])}",
             *at_most(default / wall["go sync"], 0.75)),
            ("run with no-op syncs ÷ the Go program without syncs", f"{ms(bare)} ÷ {ms(wall['go'])}",
             *at_most(bare / wall["go"], 0.75)),
        ]
    targets += [
        ("Pillow script, fastest save ÷ durable run", f"{ms(fastest)} ÷ {ms(default)}",
         *at_least(fastest / default, 10)),
        ("Pillow script, fastest save with syncs ÷ durable run", f"{ms(synced)} ÷ {ms(default)}",
         *at_least(synced / default, 12)),
        ("durable run ÷ durable floor", f"{ms(default)} ÷ {ms(floor)}", *at_most(default / floor, 1.3)),
        ("durable run ÷ run with no-op syncs", f"{ms(default)} ÷ {ms(bare)}", *at_most(default / bare, 1.15)),
        ("default jobs ÷ -j 1", f"{ms(default)} ÷ {ms(one_job)}", *at_most(default / one_job, 0.35)),
        ("peak memory, default jobs", f"{kib(peak['0small'])} ({counted(setup.small_files, 'file')}), "
         f"{kib(peak['0'])} ({counted(setup.files, 'file')})", f"{most / 1024:.1f} MiB", "≤ 10 MiB",
         verdict(most * 1024 <= 10 * MIB)),
        (f"peak memory, {setup.files} files − {setup.small_files}", f"{kib(peak['0'])} − {kib(peak['0small'])}",
         f"{(peak['0'] - peak['0small']):+,} KiB", "≤ +512 KiB", verdict(peak["0"] - peak["0small"] <= 512)),
    ]
    out += [
        "",
        f"Targets: the {pages}-page run of mad2gif at its default jobs, durable (every output and "
        f"paper/ synced before each deletion) unless it says otherwise; ratios of medians of this "
        "one run, reported, never enforced",
        "",
        "| target | figures | ratio | bound | |",
        "|---|---|---|---|---|",
    ]
    out += ["| " + " | ".join(row) + " |" for row in targets]
    if not args.go:
        out += ["", "The Go peer was not run: no `go` on this machine (Debian: golang-go)."]

    out += [
        "",
        f"Encoder in memory, per page ({turns} of {counted(rounds, 'round')}; Pillow saves into memory, "
        "mad2gif writes to /dev/null; mad2gif writes the page in one gifWriteConstPixels, as the "
        "converter does, and in one gifWritePixels beside it; Pillow's fastest save is "
        "optimize=False, its default also optimizes the palette)",
        "",
        "| pages | mad2gif | gifWritePixels | Pillow fastest | Pillow default "
        "| mad2gif ÷ fastest | target | mad2gif ÷ default |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for name, (files, target) in sets.items():
        figures = encoder[name]
        mine, fast, slow = figures["mad2gif"], figures["fastest"], figures["pillow"]
        goal = "" if target is None else f"≤ {target:.2f} {verdict(mine <= target * fast)}"
        out.append(f"| {name} ({len(files) * 6} pages) | {ms(mine)} | {ms(figures['in place'])} | "
                   f"{ms(fast)} | {ms(slow)} | {mine / fast:.2f} | {goal} | {mine / slow:.2f} |")
    out += [
        "",
        f"Reading the rows of the sample pages, per page ({turns} of {counted(rounds, 'round')})",
        "",
        "| page-file stream | per page |",
        "|---|---|",
        f"| the converter's: each page read whole by its task, served from memory | {ms(parts['read converter'])} |",
        f"| over the file, the C library's default buffer | {ms(parts['read default'])} |",
        f"| over the file, a buffer of one page ({PAGE_BYTES:,} bytes) | {ms(parts['read page'])} |",
        f"| of that, one lseek call per seek, 2,392 a page | {ms(parts['seeks'])} |",
    ]

    rows = [(label, wall[f"{i}"], peak[f"{i}"]) for i, (label, _) in enumerate(ours)]
    rows += [(f"{label}, no-op syncs", wall[f"{i}nosync"], peak[f"{i}nosync"]) for i, (label, _) in enumerate(ours)]
    rows += [("mad2gif -j 1", one_job, peak["0 j1"]),
             ("durable floor: the same files read, written, linked, synced and deleted, nothing encoded",
              floor, peak["durable floor"])]
    if args.go:
        rows += [("Go program, image/gif, outputs and paper/ synced before each deletion",
                  wall["go sync"], peak["go sync"]),
                 ("Go program, image/gif, no syncs", wall["go"], peak["go"])]
    rows += [("Pillow script, fastest save, outputs and paper/ synced before each deletion", synced,
              peak["pillow sync"]),
             ("Pillow script, fastest save", fastest, peak["pillow fastest"]),
             ("Pillow script, default save", wall["pillow"], peak["pillow"]),
             ("encoding alone: the same pages encoded in memory, one thread", wall["floor"], None),
             ("mad2gif, realistic pages", wall["0real"], peak["0real"]),
             ("Pillow script, default save, realistic pages", wall["pillow real"], peak["pillow real"])]
    out += [
        "",
        f"Whole runs of {setup.files} page files ({pages} pages), wall time per page and peak memory "
        f"({turns}, taken in turns; fresh copies of the page files before each run, not timed)",
        "",
        "| run | per page | ÷ mad2gif | peak |",
        "|---|---|---|---|",
    ]
    out += [f"| {label} | {ms(value)} | {value / default:.2f} | {'' if top is None else kib(top)} |"
            for label, value, top in rows]
    out += [
        "",
        f"Jobs: the {pages}-page run at -j 1 to -j {JOBS[-1]}, durable, wall time per page and peak "
        f"memory ({turns}, taken in turns with the runs above)",
        "",
        "| jobs | per page | ÷ -j 1 | peak |",
        "|---|---|---|---|",
        f"| default | {ms(default)} | {default / one_job:.2f} | {kib(peak['0'])} |",
    ]
    out += [f"| {n} | {ms(wall[f'0 j{n}'])} | {wall[f'0 j{n}'] / one_job:.2f} | {kib(peak[f'0 j{n}'])} |"
            for n in JOBS]
    out += [
        "",
        "Page files: the run of 1, "
        f"{setup.small_files} and {setup.files} page files at the default jobs, wall time per page and "
        "peak memory",
        "",
        "| page files | per page | peak |",
        "|---|---|---|",
        f"| 1 | {ms(wall['0single'])} | {kib(peak['0single'])} |",
        f"| {setup.small_files} | {ms(wall['0small'])} | {kib(peak['0small'])} |",
        f"| {setup.files} | {ms(default)} | {kib(peak['0'])} |",
    ]
    if identical:
        out += ["", f"Outputs of the {pages}-page run, byte for byte against mad2gif's", "",
                "| run | identical files |", "|---|---|"]
        out += [f"| {label} | {same} of {total} |" for label, (same, total) in identical.items()]

    if args.charts:
        drawn = charts.draw(args.charts, {
            "runs": [("mad2gif, durable", default), ("mad2gif, no-op syncs", bare), ("durable floor", floor)]
                    + ([("Go, with syncs", wall["go sync"]), ("Go, no syncs", wall["go"])] if args.go else [])
                    + [("Pillow fastest, with syncs", synced), ("Pillow fastest", fastest),
                       ("Pillow default", wall["pillow"])],
            "jobs": [(n, wall[f"0 j{n}"]) for n in JOBS],
            "default": default, "floor": floor, "files": setup.files,
            "memory": [(f"mad2gif, {counted(n, 'page file')}", peak[key])
                       for n, key in ((1, "0single"), (setup.small_files, "0small"), (setup.files, "0"))]
                      + [("mad2gif -j 1", peak["0 j1"])]
                      + ([("Go, with syncs", peak["go sync"])] if args.go else [])
                      + [("Pillow, fastest, with syncs", peak["pillow sync"])],
        })
        failed = charts.check(drawn)
        if failed:
            sys.exit(f"bench: a chart was not drawn: {failed}")
        out += ["", "Charts: " + ", ".join(path.name for path in drawn)]
    text = "\n".join(out)
    print(text)
    if args.into:
        replace_run(args.into, text)
    for label, (same, total) in identical.items():
        if same != total or total != pages:
            sys.exit(f"bench: {label} made {total - same} of {total} files differently")


if __name__ == "__main__":
    main()
