#!/usr/bin/env bash
# Builds the program (build/release) and the sanitizer build the tests use (build/test).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

# The web interface first: the application embeds its built files.
[[ -d ui/node_modules ]] || (cd ui && npm ci --no-audit --no-fund)
(cd ui && npm run --silent build)

configure() {
  local dir=$1
  shift
  [[ -f $dir/build.ninja ]] || cmake -S . -B "$dir" -G Ninja "$@"
}

configure build/test -DCMAKE_BUILD_TYPE=Debug -DTALVIK_SANITIZE=ON
cmake --build build/test -j "$jobs"

if [[ ${TALVIK_SKIP_RELEASE:-0} != 1 ]]; then
  configure build/release -DCMAKE_BUILD_TYPE=Release -DTALVIK_TESTS=OFF -DTALVIK_BENCH=ON
  cmake --build build/release -j "$jobs"
fi
