#!/bin/sh
# Builds the application optimised and with WebDriver automation in build/termbench (the Release
# build type refuses automation, and only a Debug build has it unasked, so RelWithDebInfo with
# Release's flags and automation asked for), then runs the terminal
# flood benchmark on a private X server. Run as root. Arguments go to terminal_flood_bench.py,
# e.g. --size-mib 64 --runs 3 --keys 20.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TERMBENCH_BUILD:-$root/build/termbench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_TESTS=ON -DTALVIK_AUTOMATION=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG"
cmake --build "$build" --target talvik
exec sh "$root/app/framework/tests/webdriver/run_under_xvfb.sh" \
  python3 "$root/bench/terminal_flood_bench.py" "$build/app/src/main/talvik" "$@"
