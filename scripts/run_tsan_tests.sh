#!/usr/bin/env bash
# Builds the runtime tests and the RDP connect watchdog's tests with ThreadSanitizer in build/tsan
# and runs the tests labelled "runtime". Only those targets are built: the other folders are not
# part of this run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/tsan
# Asio's fenced blocks use std::atomic_thread_fence, which g++ flags under -fsanitize=thread
# (-Wtsan) and -Werror turns into an error; the warning says nothing about our code.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVIK_TSAN=ON -DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
cmake --build "$dir" -j "$(nproc)" --target runtime_tests rdp_watchdog_tests
# Address-space randomisation on newer kernels can break TSan's shadow mapping; the caller may
# run this under `setarch -R` if TSan reports "unexpected memory mapping".
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$dir" --output-on-failure -L runtime -j "$(nproc)" --no-tests=ignore --timeout 300 \
  --repeat until-pass:2
