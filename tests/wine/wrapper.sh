# The command prompt wrapper shell/jd.cmd, found on PATH and run by Wine's cmd.exe with
# `call`: one match changes the caller's directory, no match leaves it where it was, and no
# jump script stays behind. Each case runs in the daily mode and the classic one. Sourced by
# run.sh.

for mode in daily classic; do
use_mode "$mode"

case_begin "jd.cmd ($mode) changes the directory"
if jd_ready; then
  make_tree "start" "Src/Parser" "Src/Lexer" "Odd %PATH% & (x)/Weird"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Parser" "$WTREE\\Src\\Lexer" "$WTREE\\Odd %PATH% & (x)\\Weird"
  # Cases: the words given | where cmd.exe is afterwards (below the tree) | an older script.
  while IFS='|' read -r words landed older; do
    if [[ -n $older ]]; then
      printf '@echo off\r\ncd "%s"\r\n' "$WTREE\\Src\\Lexer" > "$TEMP_DIR/Quor\$5.bat"
    fi
    rm -f "$CASE_DIR/cd.txt"
    run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd $words" \
      "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
    expect_bytes "$CASE_DIR/cd.txt" "jd.cmd $words" '%s\r\n' "$WTREE\\$landed"
    # An older script in TEMP is neither followed nor touched: each call has its own.
    if [[ -n $older ]]; then
      expect_bytes "$TEMP_DIR/Quor\$5.bat" "older jump script after jd.cmd $words" \
        '@echo off\r\ncd "%s"\r\n' "$WTREE\\Src\\Lexer"
      rm -f "$TEMP_DIR/Quor\$5.bat"
    else
      expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script after jd.cmd $words"
    fi
  done << 'EOF'
parser|Src\Parser|
lexer|Src\Lexer|
nothinglikethis|start|
nothinglikethis|start|older
weird|Odd %PATH% & (x)\Weird|
EOF
fi
case_end

# A list line is outside input: a quote in it must not end the script's quoted path, or the
# & after it would run a command when jd.cmd calls the script.
case_begin "jd.cmd ($mode) runs no command from a list line"
if jd_ready; then
  make_tree "start"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Inject\" & echo x> pwned.txt & rem \""
  rm -f "$CASE_DIR/cd.txt"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd inject" \
    "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
  expect_bytes "$CASE_DIR/cd.txt" "jd.cmd inject" '%s\r\n' "$WTREE\\start"
  expect_absent "$TREE/start/pwned.txt" "a command from the list line"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script after jd.cmd inject"
fi
case_end

# What jd.cmd tells and returns. The status is read with jd.cmd as the last line of the batch
# (Wine's cmd.exe loses the status of a batch file run with call); the directory with call.
# Cases: the words given | the active list: list, empty or none | the mode (both, daily or
# classic) | status | a pattern that the output must match (none: nothing printed) | where
# cmd.exe is afterwards (below the tree). The daily mode leaves a gone directory out.
case_begin "jd.cmd ($mode) messages and status"
if jd_ready; then
  make_tree "start" "Src/Parser" "Src/Lexer1" "Src/Lexer2"
  use_temp "$CASE_DIR/temp"
  while IFS='|' read -r words list modes status pattern landed; do
    [[ $modes == both || $modes == "$mode" ]] || continue
    rm -f "$TEMP_DIR/Quor\$5.00"
    case $list in
      list) write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Parser" "$WTREE\\Src\\Lexer1" \
              "$WTREE\\Src\\Lexer2" "$WTREE\\Src\\Gone" ;;
      empty) : > "$TEMP_DIR/Quor\$5.00" ;;
    esac
    expect_jd "$words" "$status" "$pattern" "$landed"
    expect_only_list "jd.cmd $words"
  done << 'EOF_CASES'
|list|classic|2|^usage: jd WORDS|start
|list|daily|1|^jd: no directory is recorded yet|start
/?|list|both|0|^usage: jd WORDS.*|start
--help|list|both|0|PageUp, PageDown|start
parser|none|both|1|^jd: there is no active list ".*Quor\$5\.00"; make one with: jd --scan|start
parser|empty|both|1|^jd: the active list ".*Quor\$5\.00" is empty; make it with: jd --scan|start
nothinglikethis|list|classic|1||start
nothinglikethis|list|daily|1|^jd: no match for nothinglikethis.$|start
parser|list|both|0||Src\Parser
gone|list|classic|1|^jd: cannot change to ".*\\Src\\Gone": it no longer exists|start
gone|list|daily|1|^jd: no match for gone \(1 match left out: its directory is gone or out of reach\).$|start
EOF_CASES
fi
case_end

# jd.cmd leaves TEMP as it was, also the variables it used itself.
case_begin "jd.cmd ($mode) keeps the caller's environment"
if jd_ready; then
  make_tree "start" "Src/Parser"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Parser"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd parser" \
    "echo TEMP=%TEMP%> \"$(winpath "$CASE_DIR")\\env.txt\"" \
    "set JD_ >> \"$(winpath "$CASE_DIR")\\env.txt\" 2>nul"
  expect_bytes "$CASE_DIR/env.txt" "TEMP after jd.cmd" 'TEMP=%s\r\n' "$(winpath "$TEMP_DIR")"
fi
case_end

# Two cmd.exe loops of one-match jd.cmd calls at the same time with one TEMP: each call lands
# in its own loop's target, and no per-call directory is left. The second loop starts a
# second and a half after the first (both run for several seconds), as two prompts do that a person opened: Wine's cmd.exe
# processes started in the same second draw the same %RANDOM% numbers.
case_begin "two jd.cmd loops side by side ($mode)"
if jd_ready; then
  make_tree "start" "Src/Alpha" "Src/Beta"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Alpha" "$WTREE\\Src\\Beta"
  calls=${DIRPICK_WINE_RACE_CALLS:-150}
  for target in alpha beta; do
    write_list "$CASE_DIR/$target.cmd" '@echo off' "for /l %%i in (1,1,$calls) do call :one" \
      'exit /b 0' ':one' "cd \"$WTREE\\start\"" "call jd.cmd $target" \
      "cd >> \"$(winpath "$CASE_DIR")\\$target.log\"" 'exit /b 0'
    date +%s.%N > "$CASE_DIR/$target.start"
    (cd "$TREE/start" && timeout 300 wine cmd /c "$(winpath "$CASE_DIR/$target.cmd")" \
      > "$CASE_DIR/$target.out" 2>&1 < /dev/null; date +%s.%N > "$CASE_DIR/$target.end") &
    sleep 1.5
  done
  wait
  awk -v end="$(sort -n "$CASE_DIR"/*.end | head -1)" -v start="$(cat "$CASE_DIR/beta.start")" \
    'BEGIN { exit !(end > start) }' || problem "the first loop ended before the second began: no overlap"
  # A call that lands in the other loop's directory fails the case. Wine's cmd.exe now and
  # then fails a call on its own under this load (it reports that it cannot find dirpick.exe
  # on PATH, or does not see the script the picker wrote); such a call stays where it was,
  # may leave its directory behind, and is counted, up to one in fifty.
  lost=0
  for target in alpha beta; do
    dir="$WTREE\\Src\\${target^}"
    tr -d '\r' < "$CASE_DIR/$target.log" > "$CASE_DIR/$target.lines" 2> /dev/null
    lines=$(wc -l < "$CASE_DIR/$target.lines")
    stayed=$(grep -cxF -- "$WTREE\\start" "$CASE_DIR/$target.lines")
    wrong=$(grep -vxF -e "$dir" -e "$WTREE\\start" "$CASE_DIR/$target.lines" | head -3 | tr '\n' ' ')
    ((lines == calls)) || problem "$target: $lines calls ended, expected $calls"
    [[ -z $wrong ]] || problem "$target: calls landed elsewhere than $dir: $wrong"
    lost=$((lost + stayed))
  done
  left=$(find "$TEMP_DIR" -mindepth 1 -maxdepth 1 ! -name 'Quor$5.00' ! -name 'dirpick.*' | wc -l)
  ((lost * 50 <= 2 * calls)) || problem "$lost of $((2 * calls)) calls did not jump: $(cat "$CASE_DIR"/*.out | sort | uniq -c | head -3)"
  ((left <= lost)) || problem "left in TEMP: $(ls "$TEMP_DIR" | tr '\n' ' ')"
  ((lost == 0)) || note "  ($lost of $((2 * calls)) calls failed in Wine's cmd.exe: $(cat "$CASE_DIR"/*.out | sort -u | head -2 | tr -d '\r' | tr '\n' ' '))"
fi
case_end

# jd.cmd's menu in Wine's console in a tmux pane: Down Enter changes to the second match.
jd_menu_run() {  # BATCH-LINES...: runs them in a pane and sends it the keys in MENU_KEYS
  local session=jdmenu-${CASE_DIR##*.}
  write_list "$CASE_DIR/menu.cmd" "$@"
  cat > "$CASE_DIR/pane.sh" << EOF_PANE
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DIRPICK_TEST_TEMP='$DIRPICK_TEST_TEMP' WINEPATH='$WINEPATH' JD_MODE='${JD_MODE:-}'
cd '$TREE/start'
wine cmd /c '$(winpath "$CASE_DIR/menu.cmd")'
echo \$? > '$CASE_DIR/rc.txt'
sleep 30
EOF_PANE
  rm -f "$CASE_DIR/rc.txt"
  tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s "$session" -x 80 -y 25 \
    "bash --norc --noprofile '$CASE_DIR/pane.sh'"
  local tries=150
  until tmux -L "$TMUX_SOCKET" capture-pane -p -t "$session" | grep -q 'Lexer2'; do
    ((tries-- > 0)) || { problem "no menu: $(tmux -L "$TMUX_SOCKET" capture-pane -p -t "$session" | tr -s '\n' '/')"; break; }
    sleep 0.2
  done
  sleep 0.5
  tmux -L "$TMUX_SOCKET" send-keys -t "$session" "${MENU_KEYS[@]}"
  tries=150
  until [[ -s $CASE_DIR/rc.txt ]]; do
    ((tries-- > 0)) || { problem "the batch did not end"; break; }
    sleep 0.2
  done
  RC=$(cat "$CASE_DIR/rc.txt" 2> /dev/null)
  tmux -L "$TMUX_SOCKET" kill-session -t "$session" > /dev/null 2>&1
}

case_begin "jd.cmd ($mode) menu: Enter"
if jd_ready; then
  make_tree "start" "Src/Lexer1" "Src/Lexer2"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Lexer1" "$WTREE\\Src\\Lexer2"
  MENU_KEYS=(Down Enter)
  jd_menu_run '@echo off' 'call jd.cmd lexer' "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
  expect_bytes "$CASE_DIR/cd.txt" "jd.cmd lexer, Down Enter" '%s\r\n' "$WTREE\\Src\\Lexer2"
  expect_only_list "the menu"
fi
case_end
done
use_mode daily
skip "jd.cmd menu: Escape" "Wine's console delivers Escape with character 0, which the key translation takes for no key"

# jd.cmd --scan ROOT runs listscan.exe with the root as given (a quoted path with a blank),
# then liststore.exe; the list it made is the one the next call picks from. A root that is
# not a directory gives listscan's status 2.
case_begin "jd.cmd --scan"
if jd_ready && [[ -f $PROGRAM_DIR/listscan.exe ]]; then
  make_tree "start" "My Root/Alpha/Scanned" "My Root/Beta"
  use_temp "$CASE_DIR/temp"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "jd.cmd --scan \"$WTREE\\My Root\""
  ((RC == 0)) || problem "jd.cmd --scan: status $RC ($(head -c 200 "$CASE_DIR/out.txt"))"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd scanned" \
    "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
  expect_bytes "$CASE_DIR/cd.txt" "jd.cmd scanned" '%s\r\n' "$WTREE\\My Root\\Alpha\\Scanned"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "jd.cmd --scan \"$WTREE\\none\""
  ((RC == 2)) || problem "jd.cmd --scan of a missing root: status $RC, expected 2"
  # liststore saved the list as drive Z's.
  expect_same "$TEMP_DIR/Quor\$5.Z00" "$TEMP_DIR/Quor\$5.00" "the list saved by jd.cmd --scan"
  rm -f "$TEMP_DIR/Quor\$5.Z00"
  expect_only_list "jd.cmd --scan"
elif [[ ! -f $PROGRAM_DIR/listscan.exe ]]; then
  problem "listscan.exe is not beside the other programs"
fi
case_end
