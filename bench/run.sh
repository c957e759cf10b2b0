#!/usr/bin/env bash
# Builds mad2gif in release mode and measures it side by side with a Pillow
# script doing the same job; prints the figures as Markdown tables.
#
#   bench/run.sh [--smoke] [--busy-disk] [--build DIR] [--also LABEL=PATH]... [--against REV]...
#
# --smoke     a few seconds on two page files, to see that the bench runs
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
# Needs cmake, a C++ compiler and Pillow for /usr/bin/python3 (Debian:
# python3-pil).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
pass=()
revisions=()
while (($#)); do
    case $1 in
    --build) build=$2; shift 2 ;;
    --smoke | --busy-disk) pass+=("$1"); shift ;;
    --also) pass+=("$1" "$2"); shift 2 ;;
    --against) revisions+=("$2"); shift 2 ;;
    *) echo "usage: $0 [--smoke] [--busy-disk] [--build DIR] [--also LABEL=PATH]... [--against REV]..." >&2; exit 2 ;;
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
cmake --build "$build" -j "$(nproc)" --target mad2gif make_pages page_bench measure_run no_sync >/dev/null
/usr/bin/python3 "$root/bench/bench.py" --build "$build" "${pass[@]}"
