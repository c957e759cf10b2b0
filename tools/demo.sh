#!/bin/sh
# Builds mad2gif and converts a paper/ directory with it.
#
#   tools/demo.sh [DIR]
#
# DIR is a directory that holds paper/ with page files news1.mad ...
# news99.mad. Without DIR a scratch directory is made with two six-page
# sample issues in it. The build goes to build/ in the source tree, or to
# $BUILD_DIR when that is set.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAD2GIF_TESTS=OFF >/dev/null
cmake --build "$build" --target mad2gif make_pages -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

if [ $# -gt 0 ]; then
    work=$(cd "$1" && pwd)
    if [ ! -d "$work/paper" ]; then
        echo "demo.sh: $work holds no paper/ directory" >&2
        exit 2
    fi
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/mad2gif-demo.XXXXXX")
    mkdir "$work/paper"
    "$build/tools/make_pages" sample "$work/paper/news1.mad" 1
    "$build/tools/make_pages" sample "$work/paper/news2.mad" 2
fi

cd "$work"
status=0
"$build/batch/mad2gif" || status=$?
echo
echo "GIF files are in $work/paper:"
ls "$work/paper"
exit "$status"
