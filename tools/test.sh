#!/usr/bin/env bash
# Installs what the tests need (with apt-get, when missing), builds the
# project and runs every test twice: once plain, with the writer as a shared
# library, once under AddressSanitizer and UndefinedBehaviorSanitizer, with
# it as a static one. Warnings are errors here. It also fuzzes
# the writer for a minute, runs the threads test under ThreadSanitizer and
# checks that the benchmark still runs (a smoke run: benchmarks never fail
# on their figures). Those come first; the run ends with each failure named
# and then the test runner's own summary of each build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config libgtest-dev python3-pil imagemagick gifsicle
          valgrind strace clang tmux groff-base mandoc man-db fonts-dejavu-core chromium locales)
updated=0
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    ((updated)) || "${as_root[@]}" apt-get update -qq
    updated=1
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
}
install_missing "${packages[@]}"

# libFuzzer and the sanitizer runtimes come in a package of the clang
# release that `clang` is: libclang-rt-N-dev, or within libclang-common-N-dev
# for releases before 14.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
if [ -z "$clang_major" ]; then
    echo "tools/test.sh: cannot tell the release of $(command -v clang)" >&2
    exit 1
fi
runtime=libclang-rt-$clang_major-dev
apt-cache show "$runtime" >/dev/null 2>&1 || runtime=libclang-common-$clang_major-dev
install_missing "$runtime"

# Every pass runs, whatever failed before it; the run fails at the end when
# any did, and names each failure there.
failures=()
pass() {
    local name=$1
    shift
    echo "== $name =="
    "$@" || failures+=("$name")
}
pass "fuzzing the writer for 60 s" tests/fuzz/run_fuzzer.sh 60
pass "the writer under threads, with ThreadSanitizer" tests/threads/run_tsan.sh
pass "benchmark smoke run" bench/run.sh --smoke

jobs=$(nproc)
summaries=()
for variant in plain sanitized; do
    dir=build/test-$variant
    # The plain build makes the shared library and the sanitized one the
    # static archive, so that both are installed and linked by an outside
    # program; the project's own programs and tests link the archive of
    # the same objects in both.
    sanitize=OFF shared=ON
    [ "$variant" = sanitized ] && sanitize=ON shared=OFF
    echo "== $variant build =="
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAD2GIF_WERROR=ON -DMAD2GIF_TESTS=ON \
            -DMAD2GIF_SANITIZE=$sanitize -DBUILD_SHARED_LIBS=$shared >/dev/null ||
        ! cmake --build "$dir" -j "$jobs"; then
        failures+=("the $variant build")
        continue
    fi
    log=$dir/ctest.log
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure 2>&1 | tee "$log" || true
    # ctest's own list of the failed tests, a line each, after its summary.
    named=0
    while read -r test; do
        failures+=("$variant: $test")
        named=1
    done < <(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' "$log")
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no test ran")
    summaries+=("$variant build:" "$summary")
    [[ $summary == "100% tests passed"* ]] || ((named)) || failures+=("$variant: ctest")
done

echo "== summary =="
for failure in "${failures[@]}"; do
    echo "FAILED: $failure"
done
printf '%s\n' "${summaries[@]}"
((${#failures[@]} == 0))
