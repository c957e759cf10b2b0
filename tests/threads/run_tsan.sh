#!/usr/bin/env bash
# Builds the threaded writer test with clang and ThreadSanitizer and runs it.
# Exits non-zero on a failed check or on any report: a race, a lock-order
# inversion, a signal-unsafe call in a handler.
#
# TSAN_BUILD_DIR  build directory (default: build/tsan in the repository)
# Needs clang and libclang-rt-14-dev (the sanitizer runtimes).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TSAN_BUILD_DIR:-$root/build/tsan}

# The writer, the decoder and the test are instrumented; GoogleTest, built
# with g++, is not, and only the main thread calls it.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAD2GIF_WERROR=ON -DMAD2GIF_EXAMPLES=OFF -DMAD2GIF_TESTS=ON \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" --target writer_thread_tests -j 2 >/dev/null

# Each repetition starts the threads afresh, in another interleaving.
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
    "$build/tests/threads/writer_thread_tests" --gtest_repeat=3 --gtest_brief=1
echo "run_tsan: no reports"
