# Helpers of the Wine test run, sourced by run.sh: tools, build, Wine prefix, the bookkeeping of
# cases, and running Windows programs with a fresh TEMP directory.

PASSED=0
FAILED=0
SKIPPED=0
FAILED_NAMES=()

note() { printf '%s\n' "$*"; }

pass() {
  PASSED=$((PASSED + 1))
  note "PASS $1"
}

fail() {
  FAILED=$((FAILED + 1))
  FAILED_NAMES+=("$1")
  note "FAIL $1${2:+: $2}"
}

skip() {
  SKIPPED=$((SKIPPED + 1))
  note "SKIP $1: $2"
}

# A case collects the checks that failed and is counted once, at case_end.
case_begin() {
  CASE_NAME=$1
  CASE_PROBLEMS=()
  CASE_DIR=$(mktemp -d "$WORK/case.XXXXXX")
}

problem() { CASE_PROBLEMS+=("$*"); }

case_end() {
  if ((${#CASE_PROBLEMS[@]} == 0)); then
    pass "$CASE_NAME"
  else
    local joined
    joined=$(printf '%s; ' "${CASE_PROBLEMS[@]}")
    fail "$CASE_NAME" "${joined%; }"
  fi
}

# The Windows form of an absolute POSIX path: Wine's drive Z is the POSIX root.
winpath() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}

# Makes the directory that Wine's processes see as TEMP from now on: HKCU\Environment names
# %DIRPICK_TEST_TEMP%, which Wine expands from the POSIX environment at each process start.
use_temp() {
  TEMP_DIR=$1
  mkdir -p "$TEMP_DIR"
  export DIRPICK_TEST_TEMP
  DIRPICK_TEST_TEMP=$(winpath "$TEMP_DIR")
}

# wine_run OUT DIR PROGRAM ARGS...: runs a Windows program in DIR with its output in the file
# OUT (Wine's background processes inherit handles, so never a pipe) and input from /dev/null.
# Sets RC to its exit status.
wine_run() {
  local out=$1 dir=$2
  shift 2
  RC=0
  (cd "$dir" && timeout 120 wine "$@" > "$out" 2>&1 < /dev/null) || RC=$?
}

# expect_rc0 WHAT: the last wine_run ended with status 0.
expect_rc0() {
  ((RC == 0)) || problem "$1 ended with status $RC"
}

# expect_bytes FILE WHAT PRINTF-FORMAT ARGS...: FILE holds exactly the bytes printf makes.
expect_bytes() {
  local file=$1 what=$2
  shift 2
  if [[ ! -f $file ]]; then
    problem "$what: $(basename "$file") missing"
    return
  fi
  # shellcheck disable=SC2059
  printf "$@" > "$CASE_DIR/expected.bin"
  if ! cmp -s "$CASE_DIR/expected.bin" "$file"; then
    problem "$what: $(basename "$file") holds $(od -An -c "$file" | tr -s ' \n' ' ' | head -c 300), expected $(od -An -c "$CASE_DIR/expected.bin" | tr -s ' \n' ' ' | head -c 300)"
  fi
}

expect_same() {
  local file=$1 reference=$2 what=$3
  if [[ ! -f $file ]]; then
    problem "$what: $(basename "$file") missing"
  elif ! cmp -s "$file" "$reference"; then
    problem "$what: $(basename "$file") differs from $(basename "$reference")"
  fi
}

expect_absent() {
  [[ ! -e $1 ]] || problem "$2: $(basename "$1") is there"
}

# The program NAME.exe is there; else a problem of the case.
have_program() {
  [[ -f $PROGRAM_DIR/$1.exe ]] && return 0
  problem "$1.exe was not built"
  return 1
}

# A directory tree whose paths the active list names, in the Windows form.
make_tree() {
  TREE=$CASE_DIR/tree
  local d
  for d in "$@"; do mkdir -p "$TREE/$d"; done
  WTREE=$(winpath "$TREE")
}

# use_mode daily|classic: the mode of jd.cmd's calls from now on (JD_MODE, which Wine's
# processes take from the POSIX environment).
use_mode() {
  export JD_MODE=$1
}

# The jd.cmd cases need jd.cmd and dirpick.exe; a missing one is the case's problem.
jd_ready() {
  [[ -f $WRAPPER_DIR/jd.cmd ]] || { problem "shell/jd.cmd is missing"; return 1; }
  have_program dirpick
}

# TEMP holds the active list and the daily files (dirpick.*) alone: no call left its
# directory or a script behind.
expect_only_list() {
  find "$TEMP_DIR" -mindepth 1 -maxdepth 1 ! -name 'Quor$5.00' ! -name 'dirpick.*' | grep -q . &&
    problem "$1 left $(ls "$TEMP_DIR" | tr '\n' ' ') in TEMP"
}

# expect_jd WORDS STATUS PATTERN LANDED: jd.cmd WORDS run in $TREE/start as the batch's last
# line ends with STATUS (Wine's cmd.exe loses the status of a batch file run with call) and
# prints what matches PATTERN (none: nothing); run with call, it leaves cmd.exe in LANDED
# (below the tree).
expect_jd() {
  local words=$1 status=$2 pattern=$3 landed=$4
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "jd.cmd $words"
  ((RC == status)) || problem "jd.cmd $words: status $RC, expected $status"
  if [[ -z $pattern ]]; then
    [[ ! -s $CASE_DIR/out.txt ]] || problem "jd.cmd $words printed $(head -c 200 "$CASE_DIR/out.txt")"
  else
    grep -Eq -- "$pattern" "$CASE_DIR/out.txt" ||
      problem "jd.cmd $words printed '$(head -c 400 "$CASE_DIR/out.txt")', not /$pattern/"
  fi
  rm -f "$CASE_DIR/cd.txt"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd $words" \
    "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
  expect_bytes "$CASE_DIR/cd.txt" "jd.cmd $words" '%s\r\n' "$WTREE\\$landed"
}

# No probe file is left in the TEMP directory.
expect_no_probe() {
  expect_absent "$TEMP_DIR/Dovazuzi.dat" "probe file"
}

# write_list FILE LINE...: a list file with CR LF line ends, as the Windows dir command makes it.
write_list() {
  local file=$1
  shift
  : > "$file"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >> "$file"; done
}

# --- tools, build, prefix -----------------------------------------------------------------

mingw_compiler() {
  command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++
}

# Installs with apt-get what the run needs and the machine lacks.
ensure_tools() {
  local missing=()
  mingw_compiler > /dev/null || missing+=(g++-mingw-w64-x86-64)
  command -v wine > /dev/null || missing+=(wine wine64)
  command -v cmake > /dev/null || missing+=(cmake)
  command -v ninja > /dev/null || missing+=(ninja-build)
  command -v tmux > /dev/null || missing+=(tmux)
  command -v python3 > /dev/null || missing+=(python3)
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
  ((${#missing[@]} == 0)) && return 0
  note "installing ${missing[*]}"
  local sudo=()
  if ((EUID != 0)); then
    command -v sudo > /dev/null || { note "need root to install ${missing[*]}"; return 1; }
    sudo=(sudo)
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -q > "$WORK/apt.log" 2>&1 &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" \
      >> "$WORK/apt.log" 2>&1 || { tail -20 "$WORK/apt.log"; return 1; }
}

# Configures and builds the cross build; what builds is tested even when something does not.
cross_build() {
  local log=$WORK/build.log
  if ! cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake" -DDIRPICK_WERROR=ON > "$log" 2>&1; then
    tail -30 "$log"
    fail "cross build: configure"
    return 1
  fi
  # No .exe of an earlier build may stand in for one that no longer builds.
  rm -f "$BUILD_DIR"/bin/*.exe
  if cmake --build "$BUILD_DIR" -- -k 0 >> "$log" 2>&1; then
    pass "cross build"
  else
    grep -E '^FAILED|error:' "$log" | head -30
    fail "cross build" "see the errors above"
  fi
}

# A fresh Wine prefix without GUI prompts, its TEMP and TMP taken from DIRPICK_TEST_TEMP.
prepare_wine() {
  export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if ! wine wineboot --init > "$WORK/wineboot.log" 2>&1 < /dev/null; then
    tail -20 "$WORK/wineboot.log"
    fail "wine prefix"
    return 1
  fi
  local name
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_EXPAND_SZ /d '%DIRPICK_TEST_TEMP%' /f \
      >> "$WORK/wineboot.log" 2>&1 < /dev/null || { fail "wine prefix" "reg add $name"; return 1; }
  done
  # One server for the whole run: each program then starts in a fraction of a second.
  wineserver -w
  wineserver -p > /dev/null 2>&1 < /dev/null
  return 0
}

stop_wine() {
  [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]] || return 0
  wineserver -k > /dev/null 2>&1
  wineserver -w > /dev/null 2>&1
}

# run_batch OUT DIR LINE...: writes the lines as a batch file (CR LF) and has Wine's cmd.exe
# run it in DIR. A file, because Wine quotes a command line taken from POSIX arguments its own
# way, which cmd.exe does not read.
run_batch() {
  local out=$1 dir=$2
  shift 2
  local batch
  batch=$(mktemp "$WORK/batch.XXXXXX")
  mv "$batch" "$batch.cmd"
  write_list "$batch.cmd" "$@"
  wine_run "$out" "$dir" cmd /c "$(winpath "$batch.cmd")"
}
