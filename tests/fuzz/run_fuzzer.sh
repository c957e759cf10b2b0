#!/usr/bin/env bash
# Builds the GIF writer's libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes it for SECONDS (default 60) from the
# seed corpus in tests/fuzz/corpus. Exits non-zero on any crash, sanitizer
# report, leak, timeout or harness failure; the input that caused it is left
# in the findings directory and named in the output.
#
#   tests/fuzz/run_fuzzer.sh [SECONDS] [libFuzzer options...]
#   tests/fuzz/run_fuzzer.sh 3600 -fork=3      an hour, three processes
#
# FUZZ_BUILD_DIR  build directory (default: build/fuzz in the repository)
# FUZZ_WORK_DIR   the corpus the fuzzer grows (kept from run to run: delete
#                 it to start from the seeds again), the log and the
#                 findings (default: FUZZ_BUILD_DIR/run)
# Needs clang and the runtime package of its release, libclang-rt-N-dev
# (libFuzzer and the sanitizer runtimes; tools/test.sh installs it).
set -euo pipefail

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
work=${FUZZ_WORK_DIR:-$build/run}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAD2GIF_SANITIZE=ON -DMAD2GIF_FUZZ=ON -DMAD2GIF_WERROR=ON -DMAD2GIF_EXAMPLES=OFF -DMAD2GIF_TESTS=ON >/dev/null
cmake --build "$build" --target writer_fuzzer -j 4 >/dev/null

rm -rf "$work/findings" "$work/fuzz.log"
mkdir -p "$work/corpus" "$work/findings"
# The first corpus directory takes what the run finds; the seeds stay as
# they are. The log goes through a pipe, not straight into a file: the
# harness's file size limit holds for every file the fuzzer process writes,
# and only the harness's and the sanitizers' reports lift it first.
set +e
"$build/tests/fuzz/writer_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$@" \
    "$work/corpus" "$root/tests/fuzz/corpus" 2>&1 | tee "$work/fuzz.log" |
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse) '
status=${PIPESTATUS[0]}
set -e

findings=$(find "$work/findings" -type f | sort)
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    echo "run_fuzzer: FAILED (status $status); log: $work/fuzz.log" >&2
    for f in $findings; do
        echo "run_fuzzer: finding $f; replay: $build/tests/fuzz/writer_fuzzer $f" >&2
    done
    exit 1
fi
echo "run_fuzzer: no findings in $seconds s; log: $work/fuzz.log"
