#!/usr/bin/env bash
# Builds mad2gif in release mode and measures it side by side with a Pillow
# script and a Go program doing the same job; prints the figures as Markdown
# tables and draws them as PNG charts.
#
#   bench/run.sh [--smoke] [--docs] [--busy-disk] [--build DIR] [--also LABEL=PATH]... [--against REV]...
#
# --smoke     a few seconds on two page files, to see that the bench runs
#             and draws its charts
# --docs      put the tables into docs/performance.md and the charts into
#             docs/images/ (without it the charts go to the build directory)
# --busy-disk time the whole runs while another process writes and syncs
#             4 MiB at a time on the same file system (bench/busy_disk.py)
# --build     the release build directory (default build/bench)
# --also      time another converter binary beside the one built (say, a
#             variant built from a changed copy of the tree), labelled LABEL
# --against   build the converter of git revision REV in a temporary
#             worktree and time it beside the one built, as --also REV=...
#
# Every converter given with --also or --against must make the 99-file
# run's outputs byte for byte as the built one does.
#
# Needs cmake, a C++ compiler, Pillow and matplotlib for /usr/bin/python3
# (Debian: python3-pil, python3-matplotlib) and ImageMagick. With Go
# (Debian: golang-go) it also times bench/go_convert, a peer program of the
# bench's own on Go's standard image/gif; without it the bench says so and
# goes on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
pass=()
revisions=()
docs=0
while (($#)); do
    case $1 in
    --build) build=$2; shift 2 ;;
    --smoke | --busy-disk) pass+=("$1"); shift ;;
    --docs) docs=1; shift ;;
    --also) pass+=("$1" "$2"); shift 2 ;;
    --against) revisions+=("$2"); shift 2 ;;
    *) echo "usage: $0 [--smoke] [--docs] [--busy-disk] [--build DIR] [--also LABEL=PATH]... [--against REV]..." >&2; exit 2 ;;
    esac
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mad2gif-against-XXXXXX")
cleanup() {
    for tree in "$scratch"/src-*; do
        [[ -d $tree ]] && git -C "$root" worktree remove --force "$tree"
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
for i in "${!revisions[@]}"; do
    rev=${revisions[$i]}
    git -C "$root" worktree add --quiet --detach "$scratch/src-$i" "$rev"
    cmake -S "$scratch/src-$i" -B "$scratch/build-$i" -DCMAKE_BUILD_TYPE=Release \
        -DMAD2GIF_TESTS=OFF -DMAD2GIF_EXAMPLES=OFF >/dev/null
    cmake --build "$scratch/build-$i" -j "$(nproc)" --target mad2gif >/dev/null
    pass+=(--also "$rev=$scratch/build-$i/batch/mad2gif")
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAD2GIF_BENCH=ON \
    -DMAD2GIF_TESTS=OFF -DMAD2GIF_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
    --target mad2gif make_pages page_bench measure_run no_sync durable_floor >/dev/null
if command -v go >/dev/null; then
    # The standard library only, no module: nothing is fetched.
    GOCACHE=$build/go-cache GO111MODULE=off go build -o "$build/bench/go_convert" "$root/bench/go_convert/main.go"
    pass+=(--go "$build/bench/go_convert")
else
    echo "bench/run.sh: no go on this machine (Debian: golang-go): the Go peer is left out" >&2
fi
if ((docs)); then
    pass+=(--charts "$root/docs/images" --into "$root/docs/performance.md")
else
    pass+=(--charts "$build/charts")
fi
/usr/bin/python3 "$root/bench/bench.py" --build "$build" "${pass[@]}"
