#!/usr/bin/env bash
# Builds everything and runs every test: the POSIX programs with their unit and end-to-end
# tests, the same again with AddressSanitizer and UndefinedBehaviorSanitizer, a bounded run
# of each fuzz target, and the Windows programs built with mingw-w64 and tested under Wine.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh posix sanitize windows
jobs=$(nproc)
failed=()

run_suite() {  # name, build dir, cmake options...
  local name=$1 dir=$2
  shift 2
  echo "== $name"
  if ! cmake -S . -B "$dir" -G Ninja -DDIRPICK_WERROR=ON "$@" >"$dir.configure.log" 2>&1; then
    tail -20 "$dir.configure.log"
    failed+=("$name (configure)")
  elif ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    # What failed: from the first failed step on (the compiler's messages), else the end.
    if grep -q '^FAILED: ' "$dir.build.log"; then
      sed -n '/^FAILED: /,$p' "$dir.build.log" | head -60
    else
      tail -40 "$dir.build.log"
    fi
    failed+=("$name (build)")
  else
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" || failed+=("$name")
  fi
}

mkdir -p build
run_suite "POSIX" build/posix -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "POSIX with sanitizers" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DDIRPICK_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=clang++

echo "== Fuzz targets (a bounded smoke run)"
tests/fuzz/run.sh "${DIRPICK_FUZZ_RUNS:-20000}" || failed+=("fuzz")

echo "== Windows under Wine"
DIRPICK_WIN_BUILD_DIR=$PWD/build/windows tests/wine/run.sh || failed+=("Windows under Wine")

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
