#!/usr/bin/env bash
# Builds the tests labelled "runtime" with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/tsan
[[ -f $dir/build.ninja ]] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_TSAN=ON
cmake --build "$dir" -j "$(nproc)"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$dir" --output-on-failure -L runtime -j "$(nproc)" --no-tests=ignore
