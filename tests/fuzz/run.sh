#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one from its seed corpus.
# Usage: tests/fuzz/run.sh [RUNS]   (default 20000 runs a target: a bounded smoke run;
#        give more, e.g. 5000000, for a longer run by hand). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-20000}
build=$root/build/fuzz
mkdir -p build
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDIRPICK_FUZZ=ON -DDIRPICK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRPICK_WERROR=ON >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets
# The build lists its targets, one a line.
mapfile -t targets < "$build/fuzz_targets.txt"

# The targets run side by side; each works in a copy of its seed corpus, named by an absolute
# path, since a target may change its directory before it reads the corpus.
run_target() {
  local t=$1 corpus=$root/tests/fuzz/corpus/${1%_fuzz} work
  if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
    echo "== $t: FAILED: no seed corpus in $corpus"
    return 1
  fi
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/
  local seeds=0
  if (cd "$work" && "$build/bin/$t" -runs="$runs" -max_len=4096 -timeout=10 \
        -artifact_prefix="$build/artifacts-" "$work" > "$work.log" 2>&1); then
    # libFuzzer says how many files of the corpus it read.
    seeds=$(grep -o 'seed corpus: files: [0-9]*' "$work.log" | grep -o '[0-9]*$' || true)
    if [ "${seeds:-0}" -gt 0 ]; then
      echo "== $t: $runs runs from $seeds seed files, no finding"
      rm -rf "$work" "$work.log"
      return 0
    fi
    echo "== $t: FAILED: the seed corpus was not read"
  else
    echo "== $t: FAILED"
  fi
  tail -40 "$work.log"
  rm -rf "$work" "$work.log"
  return 1
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done
passed=0 failed=0
for pid in "${pids[@]}"; do
  if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
