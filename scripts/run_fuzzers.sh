#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed short time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${TALVIK_FUZZ_SECONDS:-20}
dir=build/fuzz

[[ -f $dir/build.ninja ]] || CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_FUZZ=ON -DTALVIK_TESTS=OFF
targets=()
for source in core/fuzz/fuzz_*.cpp; do
  [[ -f $source ]] && targets+=("$(basename "$source" .cpp)")
done
((${#targets[@]})) || { echo "no fuzz targets"; exit 0; }
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
for fuzzer in "$dir"/core/fuzz/fuzz_*; do
  [[ -x $fuzzer ]] || continue
  name=$(basename "$fuzzer")
  corpus=$(mktemp -d)
  cp -r "core/fuzz/corpus/${name#fuzz_}/." "$corpus/" 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 "$corpus" 2>"$corpus.log" \
    || { tail -n 60 "$corpus.log"; exit 1; }
  tail -n 1 "$corpus.log"
  rm -rf "$corpus" "$corpus.log"
done
