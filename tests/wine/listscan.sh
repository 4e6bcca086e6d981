# End-to-end cases of listscan.exe under Wine, sourced by run.sh: the list's exact bytes for a
# tree with hidden and system directories, a link and non-ASCII names, in the OEM code page
# and in Wine's console under code pages 437 and 850; the agreement with cmd's dir /s /b /ad;
# the root of the current drive as the default root; Ctrl+C mid-walk; the exit statuses.

SCAN_EXE=$PROGRAM_DIR/listscan.exe

# The tree of the cases below. The names in its last row are spelt in code page 437 only (αx),
# 850 only (Øre), both (café) and neither (Жук; ābc, which only a best fit makes "abc").
scan_tree() {
  TREE=$CASE_DIR/tree
  local d
  for d in plain plain/inner Upper Upper/inner lower _under Zed 'two words' 'per%cent' 'dol$lar' \
    hid hid/below sys .dot .dot/below café Øre αx Жук ābc; do
    mkdir -p "$TREE/$d"
  done
  ln -s "$TREE/plain" "$TREE/unixlink"
  : > "$TREE/plain/file.txt"
  WTREE=$(winpath "$TREE")
  run_batch "$CASE_DIR/attrib.txt" "$CASE_DIR" '@echo off' "attrib +h \"$WTREE\\hid\"" "attrib +s \"$WTREE\\sys\""
}

# expect_summary FILE WHAT TEXT: the end of FILE is listscan's summary holding TEXT, its lines
# (from the last that begins with "listscan: ") joined by blanks.
expect_summary() {
  local last
  last=$(tr -d '\r' < "$1" | grep -v '^$' | awk '/^listscan: / { s = "" } { sub(/^  /, ""); s = s (s == "" ? "" : " ") $0 } END { print s }')
  [[ $last == "listscan: "*"$3"* ]] || problem "$2: summary '$last' lacks '$3'"
}

case_begin "listscan: exact list in the OEM code page"
if have_program listscan; then
  scan_tree
  use_temp "$CASE_DIR/temp"
  wine_run "$CASE_DIR/out.txt" "$CASE_DIR" "$SCAN_EXE" "$WTREE"
  expect_rc0 listscan
  # Wine without a console gives code page 437 as the OEM code page.
  l() { printf '%s\\%s\r\n' "$WTREE" "$1"; }
  {
    l 'caf'$'\x82'; l 'dol$lar'; l lower; l 'per%cent'; l plain; l 'two words'; l Upper; l Zed; l _under
    l $'\xe0x'; l 'plain\inner'; l 'Upper\inner'
  } > "$CASE_DIR/expected.bin"
  expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/expected.bin" "the list"
  expect_summary "$CASE_DIR/out.txt" "listscan" \
    "12 directories in "
  expect_summary "$CASE_DIR/out.txt" "listscan" \
    "; left out 3 hidden, 1 link, 3 names the code page cannot spell; list "
  [[ $(ls -A "$TEMP_DIR") == 'Quor$5.00' ]] || problem "TEMP holds $(ls -A "$TEMP_DIR" | tr '\n' ' ')"

  # --all takes the hidden and system directories too.
  wine_run "$CASE_DIR/out-all.txt" "$CASE_DIR" "$SCAN_EXE" --all "$WTREE"
  expect_rc0 "listscan --all"
  for d in .dot hid sys '.dot\below' 'hid\below'; do
    grep -qaxF "$WTREE\\$d"$'\r' "$TEMP_DIR/Quor\$5.00" || problem "--all: $d is not listed"
  done

  # cmd's dir /s /b /ad names the same directories where Wine's listing agrees with Windows:
  # ASCII names (Wine's dir writes other names in the ANSI code page and sorts by locale),
# compared as sets,
  # hidden and system ones and links taken out (dir /ad shows them; listscan leaves them out).
  wine_run "$CASE_DIR/out2.txt" "$CASE_DIR" "$SCAN_EXE" "$WTREE"
  run_batch "$CASE_DIR/dir.txt" "$CASE_DIR" '@echo off' "dir /s /b /ad \"$WTREE\""
  # Wine's dir spells ābc and αx by a best fit as "abc" and "ax", and Жук as "???".
  tr -d '\r' < "$CASE_DIR/dir.txt" | LC_ALL=C grep -a -v -e '[^ -~]' -e '\\\.dot' -e '\\hid' -e '\\sys' \
    -e '\\unixlink' -e '\\abc$' -e '\\ax$' -e '?' | LC_ALL=C sort > "$CASE_DIR/dir.set"
  tr -d '\r' < "$TEMP_DIR/Quor\$5.00" | LC_ALL=C grep -a -v '[^ -~]' | LC_ALL=C sort > "$CASE_DIR/scan.set"
  [[ -s $CASE_DIR/dir.set ]] || problem "dir /s /b /ad listed nothing"
  cmp -s "$CASE_DIR/dir.set" "$CASE_DIR/scan.set" ||
    problem "dir /s /b /ad and listscan differ: $(diff "$CASE_DIR/dir.set" "$CASE_DIR/scan.set" | head -5 | tr '\n' ' ')"
fi
case_end

# In Wine's console the list is in the console's output code page, as cmd reads it; the
# progress line is cleared and the summary stays on the screen.
case_code_page() {
  local page=$1 spelt=$2
  case_begin "listscan: names in console code page $page"
  have_program listscan || { case_end; return; }
  scan_tree
  use_temp "$CASE_DIR/temp"
  local session=scan-cp$page-$$
  write_list "$CASE_DIR/run.cmd" '@echo off' "chcp $page > nul" \
    "\"$(winpath "$PROGRAM_DIR")\\listscan.exe\" \"$WTREE\"" \
    "echo %errorlevel% > \"$(winpath "$CASE_DIR")\\rc.txt\""
  cat > "$CASE_DIR/pane.sh" << EOF
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DIRPICK_TEST_TEMP='$DIRPICK_TEST_TEMP'
cd '$CASE_DIR'
wine cmd /c '$(winpath "$CASE_DIR/run.cmd")'
sleep 30
EOF
  tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s "$session" -x 80 -y 25 "bash --norc --noprofile '$CASE_DIR/pane.sh'"
  local tries=150
  while ((tries-- > 0)) && [[ ! -s $CASE_DIR/rc.txt ]]; do sleep 0.2; done
  sleep 0.5
  # The progress line and the summary went to Wine's console, which is the pane.
  tmux -L "$TMUX_SOCKET" capture-pane -p -t "$session" > "$CASE_DIR/summary.txt"
  tmux -L "$TMUX_SOCKET" kill-session -t "$session" > /dev/null 2>&1
  ! grep -qE '^[0-9]+ director' "$CASE_DIR/summary.txt" || problem "the progress line stayed on the screen"
  [[ $(tr -d ' \r\n' < "$CASE_DIR/rc.txt" 2>/dev/null) == 0 ]] || problem "exit status $(cat "$CASE_DIR/rc.txt" 2>/dev/null)"
  grep -qaxF "$WTREE\\$spelt"$'\r' "$TEMP_DIR/Quor\$5.00" ||
    problem "$(od -An -c <<< "$spelt" | tr -s ' \n' ' ') is not listed"
  grep -qaxF "$WTREE\\caf"$'\x82\r' "$TEMP_DIR/Quor\$5.00" || problem "café is not listed as caf\\x82"
  # The console wraps the summary at its width; compared without blanks and row ends.
  local shown
  shown=$(sed -n '/^listscan: /,$p' "$CASE_DIR/summary.txt" | tr -d ' \r\n')
  [[ $shown == *"3hidden,1link,3namesthecodepagecannotspell;list"* ]] ||
    problem "the summary on the screen reads $(sed -n '/^listscan: /,$p' "$CASE_DIR/summary.txt" | tr '\n' '/')"
  case_end
}
case_code_page 437 $'\xe0x'
case_code_page 850 $'\x9dre'

# Paths longer than MAX_PATH (260) are read and listed whole.
case_begin "listscan: paths longer than MAX_PATH"
if have_program listscan; then
  TREE=$CASE_DIR/tree
  long=$(printf 'n%.0s' {1..60})
  mkdir -p "$TREE/$long/$long/$long/$long/$long/last"
  use_temp "$CASE_DIR/temp"
  wine_run "$CASE_DIR/out.txt" "$CASE_DIR" "$SCAN_EXE" "$(winpath "$TREE")"
  expect_rc0 listscan
  deepest="$(winpath "$TREE")\\$long\\$long\\$long\\$long\\$long\\last"
  ((${#deepest} > 260)) || problem "the deepest path has only ${#deepest} characters"
  grep -qaxF "$deepest"$'\r' "$TEMP_DIR/Quor\$5.00" || problem "the deepest directory is not listed"
  [[ $(wc -l < "$TEMP_DIR/Quor\$5.00") == 6 ]] || problem "$(wc -l < "$TEMP_DIR/Quor\$5.00") lines, expected 6"
fi
case_end

# Without a root listscan walks the root of the current drive: lines such as "Y:\plain".
case_begin "listscan: the root of the current drive by default"
if have_program listscan; then
  scan_tree
  use_temp "$CASE_DIR/temp"
  ln -sfn "$TREE" "$WINEPREFIX/dosdevices/y:"
  run_batch "$CASE_DIR/out.txt" "$CASE_DIR" '@echo off' 'Y:' 'cd \Upper' \
    "\"$(winpath "$PROGRAM_DIR")\\listscan.exe\" --quiet" 'echo rc=%errorlevel%'
  grep -qa 'rc=0' "$CASE_DIR/out.txt" || problem "listscan: $(tr -d '\r' < "$CASE_DIR/out.txt" | tr '\n' ' ')"
  [[ $(head -c 5 "$TEMP_DIR/Quor\$5.00" 2> /dev/null) == 'Y:\ca' ]] ||
    problem "the list begins with $(head -c 20 "$TEMP_DIR/Quor\$5.00" | od -An -c | tr -s ' \n' ' ')"
  grep -qaxF $'Y:\\Upper\\inner\r' "$TEMP_DIR/Quor\$5.00" || problem "Y:\\Upper\\inner is not listed"
  rm -f "$WINEPREFIX/dosdevices/y:"
fi
case_end

# A tree of 20,000 directories whose walk (six times over) takes a few seconds, and its
# Windows path (big); TEMP holds an older list, also in older.ref.
long_walk() {
  python3 -c 'import os, sys
for i in range(100):
    for j in range(200):
        os.makedirs(f"{sys.argv[1]}/a{i}/b{j}")' "$CASE_DIR/big"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Older'
  cp "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/older.ref"
  big=$(winpath "$CASE_DIR/big")
}

# Ctrl+C in Wine's console mid-walk: the walk stops, the list being written is removed and
# the process ends as Ctrl+C ends it (STATUS_CONTROL_C_EXIT, 58 in its low byte); the older
# list stays byte for byte.
case_begin "listscan: Ctrl+C mid-walk"
if have_program listscan; then
  long_walk
  session=scan-int-$$
  cat > "$CASE_DIR/pane.sh" << EOF
trap 'echo INT >> "$CASE_DIR/int.txt"' INT
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DIRPICK_TEST_TEMP='$DIRPICK_TEST_TEMP'
cd '$CASE_DIR'
wine '$SCAN_EXE' '$big' '$big' '$big' '$big' '$big' '$big'
echo \$? > '$CASE_DIR/rc.txt'
sleep 30
EOF
  tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s "$session" -x 80 -y 25 "bash --norc --noprofile '$CASE_DIR/pane.sh'"
  tries=150
  while ((tries-- > 0)) && ! tmux -L "$TMUX_SOCKET" capture-pane -p -t "$session" | grep -q directories; do sleep 0.2; done
  tmux -L "$TMUX_SOCKET" send-keys -t "$session" C-c
  tries=150
  while ((tries-- > 0)) && [[ ! -s $CASE_DIR/rc.txt ]]; do sleep 0.2; done
  tmux -L "$TMUX_SOCKET" kill-session -t "$session" > /dev/null 2>&1
  status=$(cat "$CASE_DIR/rc.txt" 2> /dev/null)
  if [[ $status == 0 ]]; then
    skip "listscan: Ctrl+C mid-walk" "the walk ended before Ctrl+C came"
  else
    [[ $status == 58 ]] || problem "exit status '$status', expected 58 (STATUS_CONTROL_C_EXIT)"
    expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/older.ref" "the older list"
    [[ $(ls -A "$TEMP_DIR") == 'Quor$5.00' ]] || problem "TEMP holds $(ls -A "$TEMP_DIR" | tr '\n' ' ')"
  fi
fi
case_end

# The process killed at random moments of the walk (SIGKILL to the Windows process: no handler
# runs, as when the task manager ends it): the system removes the list being written, which
# is marked for deletion until the rename, and the older list stays byte for byte.
case_begin "listscan: killed mid-walk"
if have_program listscan; then
  long_walk
  # Run in a subshell of its own (scan_big &, or in parentheses), which becomes the Windows
  # process: $! is then the process to kill.
  scan_big() {
    cd "$CASE_DIR" && exec wine "$SCAN_EXE" --quiet "$big" "$big" "$big" "$big" "$big" "$big" > /dev/null 2>&1 < /dev/null
  }
  # One whole walk first: its list, and its time, from which the moments of the kills follow.
  started=$(date +%s%N)
  (scan_big)
  whole_ms=$((($(date +%s%N) - started) / 1000000))
  mv "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/whole.ref"
  killed=0
  for tenth in 1 2 3 4 5 6 7 8 9; do
    cp "$CASE_DIR/older.ref" "$TEMP_DIR/Quor\$5.00"
    scan_big &
    pid=$!
    sleep "$(awk -v ms="$whole_ms" -v t="$tenth" 'BEGIN { printf "%.3f", ms * t / 10000 }')"
    kill -KILL "$pid" 2> /dev/null && killed=$((killed + 1))
    wait "$pid" 2> /dev/null
    # The system removes the marked file once the dead process's handles are closed.
    tries=50
    while ((tries-- > 0)) && [[ $(ls -A "$TEMP_DIR") != 'Quor$5.00' ]]; do sleep 0.1; done
    cmp -s "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/older.ref" || cmp -s "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/whole.ref" ||
      problem "after a kill at $tenth/10 of the walk the list is neither the older one nor the whole new one"
    [[ $(ls -A "$TEMP_DIR") == 'Quor$5.00' ]] ||
      problem "after a kill at $tenth/10 of the walk TEMP holds $(ls -A "$TEMP_DIR" | tr '\n' ' ')"
  done
  ((killed > 0)) || problem "every walk ended before its kill"
fi
case_end

# Exit statuses: 2 for a bad option or a root that is not a directory, 1 for a root with no
# directory below it and when TEMP takes no list; the older list stays.
case_begin "listscan: exit statuses"
if have_program listscan; then
  scan_tree
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Older'
  cp "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/older.ref"
  for row in "2|--bogus" "2|$WTREE\\missing" "2|$WTREE\\plain\\file.txt" "1|$WTREE\\Zed" "0|--help" "0|--version"; do
    wine_run "$CASE_DIR/out.txt" "$CASE_DIR" "$SCAN_EXE" "${row#*|}"
    ((RC == ${row%%|*})) || problem "listscan ${row#*|}: status $RC, expected ${row%%|*}"
    expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/older.ref" "listscan ${row#*|}"
  done
  use_temp "$CASE_DIR/temp"
  DIRPICK_TEST_TEMP=$(winpath "$CASE_DIR/no such temp")
  wine_run "$CASE_DIR/out.txt" "$CASE_DIR" "$SCAN_EXE" "$WTREE"
  ((RC == 1)) || problem "missing TEMP: status $RC"
  grep -qa 'it does not exist' "$CASE_DIR/out.txt" || problem "missing TEMP: $(tr -d '\r' < "$CASE_DIR/out.txt")"
fi
case_end

# Wine's cmd has no mklink /j, so no junction can be made here; a POSIX symbolic link, which
# Wine shows as a reparse point, stands in for it in the cases above (never followed, counted).
skip "listscan: a junction" "Wine's cmd cannot make one (mklink /j); a symbolic link shown as a reparse point is tested instead"
