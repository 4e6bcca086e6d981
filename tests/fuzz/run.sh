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
passed=0 failed=0
for t in $targets; do
  corpus=tests/fuzz/corpus/${t%_fuzz}
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $t ($runs runs)"
  if (cd "$work" && "$OLDPWD/$build/bin/$t" -runs="$runs" -artifact_prefix="$OLDPWD/$build/artifacts-" -max_len=4096 -timeout=10 . \
        >"$work.log" 2>&1); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); tail -40 "$work.log"
  fi
  rm -rf "$work" "$work.log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
