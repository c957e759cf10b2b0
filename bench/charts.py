"""The bench's figures as PNG charts, drawn with matplotlib (Debian:
python3-matplotlib) for docs/performance.md: the whole runs against their
peers, the run at each count of jobs, and peak memory."""
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plot  # noqa: E402

METADATA = {"Software": None}
OURS, FLOOR, PEER = "#c0392b", "#7f8c8d", "#34495e"


def bars(path, title, unit, entries, limit=None):
    figure, axes = plot.subplots(figsize=(7, 0.45 * len(entries) + 1.2))
    labels = [label for label, _ in entries]
    values = [value for _, value in entries]
    colours = [OURS if label.startswith("mad2gif") else FLOOR if "floor" in label else PEER
               for label in labels]
    # Placed by position, so that two entries of the same label stay two bars.
    axes.barh(range(len(entries)), values, color=colours)
    axes.set_yticks(range(len(entries)), labels)
    axes.invert_yaxis()
    for y, value in enumerate(values):
        axes.text(value, y, f" {value:.2f}", va="center", fontsize=8)
    if limit is not None:
        axes.axvline(limit[1], color=OURS, linestyle="--", linewidth=1, label=limit[0])
        axes.legend(fontsize=8, loc="lower right")
    axes.set_xlabel(unit)
    axes.set_xlim(0, max(values + ([limit[1]] if limit else [])) * 1.18)
    axes.set_title(title)
    figure.tight_layout()
    figure.savefig(path, dpi=100, metadata=METADATA)
    plot.close(figure)


def jobs(path, entries, default, floor):
    figure, axes = plot.subplots(figsize=(7, 3.6))
    counts = [n for n, _ in entries]
    axes.plot(counts, [value for _, value in entries], marker="o", color=OURS, label="mad2gif -j N, durable")
    axes.axhline(default, color=OURS, linestyle=":", linewidth=1, label="mad2gif, default jobs")
    axes.axhline(floor, color=FLOOR, linestyle="--", linewidth=1, label="durable floor")
    axes.set_xticks(counts)
    axes.set_xlabel("jobs")
    axes.set_ylabel("ms a page")
    axes.set_ylim(bottom=0)
    axes.set_title(f"Jobs: the run at -j 1 to -j {counts[-1]}")
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=100, metadata=METADATA)
    plot.close(figure)


def draw(directory, figures):
    """Draws the charts into directory; returns their paths."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    paths = [directory / name for name in ("bench-runs.png", "bench-jobs.png", "bench-memory.png")]
    bars(paths[0], f"Whole runs of {figures['files']} page files", "ms a page", figures["runs"])
    jobs(paths[1], figures["jobs"], figures["default"], figures["floor"])
    bars(paths[2], "Peak memory", "MiB", [(label, kib / 1024) for label, kib in figures["memory"]],
         limit=("target 10 MiB", 10))
    return paths


def check(paths):
    """Whether each chart was drawn: a picture with more in it than a few
    colours. What it shows is not checked; the figures are the bench's to
    report."""
    from PIL import Image

    for path in paths:
        try:
            with Image.open(path) as chart:
                chart.load()
                colours = chart.convert("RGB").getcolors(maxcolors=1 << 16)
        except OSError as error:
            return f"{path.name}: {error}"
        if colours is not None and len(colours) < 8:
            return f"{path.name}: nothing drawn in it"
    return None
