#!/usr/bin/env bash
# The Windows programs, built with mingw-w64 and tested under Wine, in one command:
#   tests/wine/run.sh [--no-build]
# Installs what is missing (apt-get), cross-builds into build-win (or DIRPICK_WIN_BUILD_DIR),
# makes a fresh Wine prefix in a temporary directory and runs under Wine: the unit-test .exe
# files; the release zip, packed and unpacked; the end-to-end cases of the three programs
# and of the jd.cmd wrapper with Wine's cmd.exe; the menu cases in tmux panes of 80x25 and other
# sizes. Ends with the line "N passed, N failed" and a non-zero status on any failure.
# DIRPICK_WINE_KEEP=1 keeps the temporary directory; DIRPICK_WINE_ONLY="wrapper menu" runs
# only those case scripts (no unit tests).
set -u

TESTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=$(cd "$TESTS_DIR/../.." && pwd)
BUILD_DIR=${DIRPICK_WIN_BUILD_DIR:-$SOURCE_DIR/build-win}
BIN_DIR=$BUILD_DIR/bin

WORK=$(mktemp -d "${TMPDIR:-/tmp}/dirpick-wine.XXXXXX")
TMUX_SOCKET=dirpick-wine-$$
# One session that lives as long as the suite, so the tmux server never exits between two
# cases: a new session started while the server is going away is lost on a loaded machine.
tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s suite-holder "sleep 86400" 2> /dev/null

# shellcheck source=lib.sh
source "$TESTS_DIR/lib.sh"

cleanup() {
  tmux -L "$TMUX_SOCKET" kill-server > /dev/null 2>&1
  stop_wine
  if [[ ${DIRPICK_WINE_KEEP:-0} == 1 ]]; then
    note "kept $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

finish() {
  ((SKIPPED > 0)) && note "$SKIPPED skipped (reasons above)"
  ((FAILED > 0)) && note "failed: $(printf '%s, ' "${FAILED_NAMES[@]}" | sed 's/, $//')"
  note "$PASSED passed, $FAILED failed"
  ((FAILED == 0))
  exit
}

if ! ensure_tools; then
  fail "tools" "mingw-w64 and Wine could not be installed"
  finish
fi

if [[ ${1:-} != --no-build ]]; then
  cross_build
fi

prepare_wine || finish

# The unit tests: every test that CTest knows, run as .exe under Wine.
run_unit_tests() {
  local names name
  names=$(cd "$BUILD_DIR" && ctest -N 2> /dev/null | sed -n 's/^ *Test *#[0-9]*: *//p')
  if [[ -z $names ]]; then
    fail "unit tests" "CTest lists none in $BUILD_DIR"
    return
  fi
  for name in $names; do
    case_begin "unit $name"
    if [[ ! -f $BIN_DIR/$name.exe ]]; then
      problem "$name.exe was not built"
    else
      use_temp "$CASE_DIR/temp"
      wine_run "$CASE_DIR/out.txt" "$CASE_DIR" "$BIN_DIR/$name.exe"
      if ((RC != 0)); then
        grep -E '^\[  FAILED  \]|Failure|error' "$CASE_DIR/out.txt" | head -20
        problem "ended with status $RC"
      fi
    fi
    case_end
  done
}

[[ -n ${DIRPICK_WINE_ONLY:-} ]] || run_unit_tests

# The release zip, unpacked: its bin directory and the wrapper's directory go on Wine's PATH
# the way a user installs them. Without a zip the programs are taken
# from the build.
release_zip() {
  case_begin "release zip"
  local top=$WORK/release/dirpick-win64 f
  if (cd "$BUILD_DIR" && cpack -G ZIP -B "$WORK/cpack" > "$WORK/cpack.log" 2>&1); then
    mkdir -p "$WORK/release"
    (cd "$WORK/release" && cmake -E tar xf "$WORK"/cpack/*.zip) || problem "the zip does not unpack"
    mv "$WORK"/release/dirpick-*-win64 "$top" 2> /dev/null
    for f in bin/dirpick.exe bin/listload.exe bin/liststore.exe bin/listscan.exe bin/jdtool.exe bin/jd.cmd README.md; do
      [[ -f $top/$f ]] || problem "$f is not in the zip"
    done
  else
    tail -5 "$WORK/cpack.log"
    problem "cpack failed"
  fi
  case_end
  if [[ -f $top/bin/dirpick.exe ]]; then
    PROGRAM_DIR=$top/bin
    WRAPPER_DIR=$top/bin
  else
    PROGRAM_DIR=$WORK/bin
    WRAPPER_DIR=$WORK/bin
    mkdir -p "$PROGRAM_DIR"
    for f in dirpick listload liststore listscan jdtool; do
      [[ -f $BIN_DIR/$f.exe ]] && cp "$BIN_DIR/$f.exe" "$PROGRAM_DIR/"
    done
    [[ -f $SOURCE_DIR/shell/jd.cmd ]] && cp "$SOURCE_DIR/shell/jd.cmd" "$WRAPPER_DIR/"
  fi
  export WINEPATH
  WINEPATH="$(winpath "$WRAPPER_DIR");$(winpath "$PROGRAM_DIR")"
}

release_zip

for script in ${DIRPICK_WINE_ONLY:-programs wrapper prompt menu listscan daily}; do
  # shellcheck source=/dev/null
  source "$TESTS_DIR/$script.sh"
done

finish
