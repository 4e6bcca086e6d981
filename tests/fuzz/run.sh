#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one from its seed corpus.
# Usage: tests/fuzz/run.sh [RUNS]   (default 20000 runs a target: a bounded smoke run;
#        give more, e.g. 5000000, for a longer run by hand). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-20000}
build=build/fuzz
mkdir -p build
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DDIRPICK_FUZZ=ON -DDIRPICK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDIRPICK_WERROR=ON >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"; exit 1; }
targets=$(sed -n 's/^dirpick_fuzz_target(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build "$build" --target $targets
# The targets run side by side; each works in a copy of its seed corpus.
run_target() {
  local t=$1 work
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/${t%_fuzz}"/. "$work"/ 2>/dev/null || true
  if (cd "$work" && "$OLDPWD/$build/bin/$t" -runs="$runs" -max_len=4096 -timeout=10 \
        -artifact_prefix="$OLDPWD/$build/artifacts-" . > "$work.log" 2>&1); then
    echo "== $t: $runs runs, no finding"
    rm -rf "$work" "$work.log"
    return 0
  fi
  echo "== $t: FAILED"
  tail -40 "$work.log"
  rm -rf "$work" "$work.log"
  return 1
}

pids=()
for t in $targets; do
  run_target "$t" &
  pids+=($!)
done
passed=0 failed=0
for pid in "${pids[@]}"; do
  if wait "$pid"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
