#!/usr/bin/env bash
# Builds what is needed and runs every test: the unit and integration tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, then each fuzzer for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

TALVIK_SKIP_RELEASE=1 ./build.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests against real servers run many at once; one that fails twice in a row fails the run. A
# test that hangs is stopped (its own limit, else five minutes) and shown, never waited on.
ctest --test-dir build/test --output-on-failure --no-tests=error --repeat until-pass:2 \
  --timeout 300 -j "$jobs"

(cd ui && npm test --silent && npm run --silent test:e2e)
./scripts/run_tsan_tests.sh
./scripts/run_fuzzers.sh
