#!/usr/bin/env bash
# End-to-end runs of the built listload and liststore, each with a fresh TEMP directory and
# a current directory of the test's own. On POSIX the current directory has no drive
# letter, so the drive list is the active list itself: both tools must leave the active list
# exactly as it is, byte for byte, create nothing, leave no probe file, print nothing and end
# with status 0. (The copying ways are covered by the unit tests with a chosen probe line.)
set -u

bin=${DIRPICK_BIN_DIR:?DIRPICK_BIN_DIR names the directory of the built programs}
for tool in listload liststore; do
  [ -x "$bin/$tool" ] || { echo "no program at $bin/$tool"; exit 1; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/listkeeper_test.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
current=

fail() {
  echo "FAIL [$current]: $*"
  failures=$((failures + 1))
}

# snapshot DIR: every entry below DIR with its type and, for files, a digest of its bytes.
snapshot() {
  (
    cd "$1" || exit 1
    find . -mindepth 1 -print0 | sort -z | while IFS= read -r -d '' entry; do
      if [ -L "$entry" ]; then
        printf '%s -> %s\n' "$entry" "$(readlink "$entry")"
      elif [ -f "$entry" ]; then
        printf '%s %s\n' "$entry" "$(sha256sum < "$entry" | cut -d' ' -f1)"
      else
        printf '%s %s\n' "$entry" "$(stat -c %F "$entry")"
      fi
    done
  )
}

# run_tool TOOL TEMPDIR [quiet|may-report]: runs the tool from the test's own current
# directory with a clean environment holding only TEMP (and PATH). It must end with status
# 0 and print nothing; with may-report, the interpreter may say why it could not write the
# probe file.
run_tool() {
  (cd "$cwd" && env -i PATH="$PATH" TEMP="$2" "$bin/$1" < /dev/null > "$root/out" 2> "$root/err")
  local status=$?
  [ "$status" -eq 0 ] || fail "$1 exit status $status"
  [ -s "$root/out" ] && fail "$1 printed: $(cat "$root/out")"
  if [ "${3:-quiet}" = quiet ] && [ -s "$root/err" ]; then fail "$1 printed on standard error: $(cat "$root/err")"; fi
  return 0
}

# fill_lists TEMPDIR STATE: none, active (an active list), or both (an active list and a
# saved drive list).
fill_lists() {
  case $2 in
    active | both)
      printf 'C:\\Work\r\n/home/u/caf\xc3\xa9\r\nno line end' > "$1/Quor\$5.00"
      ;;
  esac
  [ "$2" = both ] && printf 'C:\\Saved\r\n' > "$1/Quor\$5.C00"
  return 0
}

# Everything the tools could touch lies in box; the test's own files lie beside it.
box="$root/box"
cwd="$box/current dir"
mkdir -p "$cwd"
outside_before=$(snapshot "$box")

# Every tool with no list, an active list, and an active and a drive list, in TEMP
# directories with a blank and with characters a shell would act on.
for temp_name in plain "with blank" 'odd &;$(touch pwned)`touch tick`"q'"'"; do
  for tool in listload liststore; do
    for state in none active both; do
      current="$tool, $state, TEMP $temp_name"
      temp="$box/$temp_name"
      rm -rf "$temp" && mkdir -p "$temp"
      fill_lists "$temp" "$state"
      before=$(snapshot "$temp")
      run_tool "$tool" "$temp"
      [ "$(snapshot "$temp")" = "$before" ] || fail "TEMP changed: $(snapshot "$temp")"
      [ -z "$(ls -A "$cwd")" ] || fail "current directory changed: $(ls -A "$cwd")"
      rm -rf "$temp"
      [ "$(snapshot "$box")" = "$outside_before" ] || fail "files appeared: $(snapshot "$box")"
    done
  done
done

# A large active list is never cut or changed by being "copied onto itself".
for tool in listload liststore; do
  current="$tool, large active list"
  temp="$root/large"
  mkdir -p "$temp"
  for i in $(seq 1 20000); do printf 'C:\\Some\\Directory\\Number %d\r\n' "$i"; done > "$temp/Quor\$5.00"
  cp "$temp/Quor\$5.00" "$root/expected"
  run_tool "$tool" "$temp"
  cmp -s "$temp/Quor\$5.00" "$root/expected" || fail "the active list changed"
  [ "$(ls -A "$temp")" = "Quor\$5.00" ] || fail "TEMP holds: $(ls -A "$temp")"
  rm -rf "$temp" "$root/expected"
done

# A file already at the probe file's name is replaced and removed, never written through:
# an older probe file (its line is not taken for this run's drive) or a symbolic link.
for planted in "older probe file" "link at the probe file"; do
  for tool in listload liststore; do
    current="$tool, $planted"
    temp="$root/planted"
    mkdir -p "$temp"
    printf 'keep me\n' > "$root/victim"
    case $planted in
      older*)
        fill_lists "$temp" active
        before=$(snapshot "$temp")
        printf 'C:\\Stale\r\n' > "$temp/Dovazuzi.dat"
        ;;
      link*)
        fill_lists "$temp" both
        before=$(snapshot "$temp")
        ln -s "$root/victim" "$temp/Dovazuzi.dat"
        ;;
    esac
    run_tool "$tool" "$temp"
    [ "$(snapshot "$temp")" = "$before" ] || fail "TEMP holds: $(snapshot "$temp")"
    [ "$(cat "$root/victim")" = "keep me" ] || fail "the link's target was written"
    rm -rf "$temp" "$root/victim"
  done
done

# A TEMP directory that does not exist: nothing is made anywhere, status 0.
for tool in listload liststore; do
  current="$tool, missing TEMP directory"
  run_tool "$tool" "$root/missing" may-report
  [ ! -e "$root/missing" ] || fail "the TEMP directory was made"
  [ -z "$(ls -A "$cwd")" ] || fail "current directory changed: $(ls -A "$cwd")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "listkeeper: all cases passed"
