#!/usr/bin/env bash
# Sets up, then builds and runs every test twice: in the normal build and under AddressSanitizer and
# UndefinedBehaviorSanitizer; then builds every target in the release build. Fails when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Formatting is part of the build: a file that differs from .clang-format fails the run.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for preset in dev asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
# The optimised build sees warnings the others miss (GCC reports more at -O2): every target, the benchmarks too,
# must build in it. Its tests are not run; the two builds above cover them.
echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release --target all benchmarks
