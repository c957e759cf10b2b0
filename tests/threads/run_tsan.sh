#!/usr/bin/env bash
# Builds the threaded writer test and the converter with clang and
# ThreadSanitizer and runs them: the test, and the converter with its page
# workers on three page files, once to the end and once stopped by a
# failure while its workers are busy. Exits non-zero on a failed check or on
# any report: a race, a lock-order inversion, a signal-unsafe call in a
# handler.
#
# TSAN_BUILD_DIR  build directory (default: build/tsan in the repository)
# Needs clang and the runtime package of its release, libclang-rt-N-dev
# (the sanitizer runtimes; tools/test.sh installs it).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}

# The writer, the decoder and the test are instrumented; GoogleTest, built
# with g++, is not, and only the main thread calls it.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAD2GIF_WERROR=ON -DMAD2GIF_EXAMPLES=OFF -DMAD2GIF_TESTS=ON \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target writer_thread_tests mad2gif make_pages -j 4 >/dev/null

# Each repetition starts the threads afresh, in another interleaving.
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    "$build/tests/threads/writer_thread_tests" --gtest_repeat=3 --gtest_brief=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ending in complete stopped; do
    rm -rf "$work/paper"
    mkdir "$work/paper"
    for n in 1 2 3; do
        "$build/tools/make_pages" sample "$work/paper/news$n.mad" "$n"
    done
    expected=0
    if [ "$ending" = stopped ]; then
        # A directory in the way of page 2 of the second file.
        mkdir -p "$work/paper/news2_2.gif/in the way"
        expected=1
    fi
    status=0
    (cd "$work" && TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
        "$build/batch/mad2gif" -j 4 >/dev/null 2>"$work/stderr") || status=$?
    if [ "$status" -ne "$expected" ]; then
        cat "$work/stderr" >&2
        echo "run_tsan: the converter ($ending) ended with status $status, not $expected" >&2
        exit 1
    fi
done
echo "run_tsan: no reports"
