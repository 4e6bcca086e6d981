# jd.cmd as people use it: typed at Wine's interactive cmd prompt in a tmux pane, with
# delayed expansion on and off; interrupted calls and calls side by side; a failed jump;
# a list with a byte-order mark; the current drive's own list; jd --scan "C:\". Sourced by
# run.sh after wrapper.sh.

# prompt_start NAME V [WIDTH HEIGHT]: an interactive "cmd /v:V" in the case's tmux session
# NAME (80x25) in $TREE/start, in the mode use_mode set (JD_RECORD as set here too). The
# prompt is "JD>"; the pane's shell keeps the pane a while after cmd ends.
prompt_start() {
  local session=$1
  cat > "$CASE_DIR/$session.sh" << EOF_PANE
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DIRPICK_TEST_TEMP='$DIRPICK_TEST_TEMP' WINEPATH='$WINEPATH'
export JD_MODE='${JD_MODE:-}' JD_RECORD='${JD_RECORD:-}'
cd '$TREE/start'
wine cmd /v:$2 /k prompt 'JD\$G'
sleep 30
EOF_PANE
  tmux -L "$TMUX_SOCKET" -f /dev/null new-session -d -s "$session" -x "${3:-80}" -y "${4:-25}" \
    "bash --norc --noprofile '$CASE_DIR/$session.sh'"
  pane_wait "$session" 'JD>' || problem "$session: no prompt"
}

# menu_shown SESSION: a row of the pane is in the menu's highlight colour.
menu_shown() {
  tmux -L "$TMUX_SOCKET" capture-pane -p -e -t "$1" | python3 "$TESTS_DIR/pane.py" | grep -q '^\*'
}

# menu_wait SESSION up|down: waits until the menu shows, or until it has ended.
menu_wait() {
  local tries=150
  while if [[ $2 == up ]]; then ! menu_shown "$1"; else menu_shown "$1"; fi; do
    ((tries-- > 0)) || return 1
    sleep 0.2
  done
}

# pane_wait SESSION TEXT: waits until the pane shows TEXT (a fixed string), up to a minute: a
# console that Wine starts right after another one was ended can take that long under load.
pane_wait() {
  local tries=300
  until tmux -L "$TMUX_SOCKET" capture-pane -p -t "$1" | grep -qF -- "$2"; do
    ((tries-- > 0)) || return 1
    sleep 0.2
  done
}

# prompt_type SESSION LINE: types LINE and Enter.
prompt_type() {
  tmux -L "$TMUX_SOCKET" send-keys -t "$1" -l -- "$2"
  tmux -L "$TMUX_SOCKET" send-keys -t "$1" Enter
}

# prompt_jd SESSION WORDS [KEYS...]: from $TREE/start types "jd WORDS" (and, once the menu
# shows, its KEYS), then "cd" into the session's log, and waits for that line. LANDED is the
# directory the log shows, below the tree where it is there.
prompt_jd() {
  local session=$1 words=$2 lines
  shift 2
  prompt_type "$session" "cd /d \"$WTREE\\start\""
  lines=$( (cat "$CASE_DIR/$session.log" 2> /dev/null || true) | wc -l)
  if (($# > 0)); then
    # The menu reads what is typed while it waits: the cd waits for its end.
    prompt_type "$session" "jd $words"
    menu_wait "$session" up || problem "jd $words: no menu"
    sleep 0.3
    tmux -L "$TMUX_SOCKET" send-keys -t "$session" "$@"
    menu_wait "$session" down || problem "jd $words: the menu did not end"
  else
    prompt_type "$session" "jd $words"
  fi
  prompt_type "$session" "cd >> \"$(winpath "$CASE_DIR")\\$session.log\""
  local tries=150
  until (($( (cat "$CASE_DIR/$session.log" 2> /dev/null || true) | wc -l) > lines)); do
    ((tries-- > 0)) || { problem "jd $words: the prompt did not come back"; LANDED=; return 1; }
    sleep 0.2
  done
  LANDED=$(tail -1 "$CASE_DIR/$session.log" | tr -d '\r')
  LANDED=${LANDED#"$WTREE\\"}
}

prompt_stop() { tmux -L "$TMUX_SOCKET" kill-session -t "$1" > /dev/null 2>&1; }


# The words typed and the menu keys under /v:off and /v:on, in both modes: where each call
# lands (below the tree). The daily mode records no visits here (JD_RECORD=0), so that the
# menu's order stays the same from call to call. Wine's cmd has no escape for ! under delayed expansion, so a jump to a name with !
# from a caller with delayed expansion on cannot be made there: it stays put and says so.
# A term with % is left out: Wine's cmd expands %...% again inside the words it hands on.
for mode in daily classic; do
use_mode "$mode"
export JD_RECORD=0
case_begin "jd ($mode) typed at the prompt: awkward names and terms"
if jd_ready; then
  names=('zqx!s!d' 'a&b' 'caret^dir' '100% done' 'x(y)z' '-dash' 'Odd %PATH% & (x)')
  # zqxd is not listed: a ! taken for a variable would land there.
  make_tree "start" "zqxd" "${names[@]}"
  use_temp "$CASE_DIR/temp"
  lines=()
  for d in "${names[@]}"; do lines+=("$WTREE\\$d"); done
  write_list "$TEMP_DIR/Quor\$5.00" "${lines[@]}"
  for v in off on; do
    prompt_start "names-$v" "$v"
    while IFS='|' read -r words keys off on; do
      expected=$off
      [[ $v == on ]] && expected=$on
      if [[ -n $keys ]]; then
        read -ra key_list <<< "$keys"
        prompt_jd "names-$v" "$words" "${key_list[@]}"
      else
        prompt_jd "names-$v" "$words"
      fi
      [[ $LANDED == "$expected" ]] || problem "/v:$v jd $words${keys:+ ($keys)}: in $LANDED, expected $expected"
    done << 'EOF_WORDS'
zqx!s!d||zqx!s!d|start
s!d||zqx!s!d|start
a^&b||a&b|a&b
"a&b"||a&b|a&b
caret^^dir||caret^dir|caret^dir
"caret^dir"||caret^dir|caret^dir
x^>y||start|start
done||100% done|100% done
x(y)z||x(y)z|x(y)z
-- -dash||-dash|-dash
s|Enter|zqx!s!d|start
a|Down Enter|caret^dir|caret^dir
a|Down Down Down Enter|Odd %PATH% & (x)|Odd %PATH% & (x)
EOF_WORDS
    prompt_stop "names-$v"
  done
  # x>y is a term: no file y was made by a redirection.
  expect_absent "$TREE/start/y" "jd x^>y"
  expect_only_list "the calls"
fi
case_end
done
unset JD_RECORD
use_mode daily

# An interrupted call leaves its directory until the next call, which removes it; a call
# running beside it in another window keeps its own. Under Wine, Ctrl+C ends the whole
# console (cmd too) and a closed window kills the processes, as a crash would.
case_begin "jd: interrupted calls leave nothing after the next"
if jd_ready; then
  make_tree "start" "Src/Lexer1" "Src/Lexer2" "Src/Parser"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Lexer1" "$WTREE\\Src\\Lexer2" "$WTREE\\Src\\Parser"
  count_calls() { find "$TEMP_DIR" -mindepth 1 -maxdepth 1 -type d -name 'jd.*' | wc -l; }
  # A window closed: its processes (the pane's session) are killed, each by its id.
  close_window() {
    local pid
    for pid in $(ps -o pid= -s "$(tmux -L "$TMUX_SOCKET" display -p -t "$1" '#{pane_pid}')"); do
      kill -KILL "$pid" 2> /dev/null
    done
    prompt_stop "$1"
  }
  prompt_start "ctrlc" off
  prompt_type "ctrlc" "jd lexer"
  menu_wait "ctrlc" up || problem "Ctrl+C: no menu"
  tmux -L "$TMUX_SOCKET" send-keys -t "ctrlc" C-c
  prompt_start "closed" off
  prompt_type "closed" "jd lexer"
  menu_wait "closed" up || problem "closed window: no menu"
  close_window "closed"
  sleep 1
  close_window "ctrlc"
  (($(count_calls) > 0)) || problem "the interrupted calls left nothing to remove"
  # A call in the menu beside the next one.
  prompt_start "beside" off
  prompt_type "beside" "jd lexer"
  menu_wait "beside" up || problem "beside: no menu"
  left=$(ls "$TEMP_DIR" | grep '^jd\.' | tr '\n' ' ')
  rm -f "$CASE_DIR/cd.txt"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd parser" \
    "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
  expect_bytes "$CASE_DIR/cd.txt" "jd parser beside the menu" '%s\r\n' "$WTREE\\Src\\Parser"
  (($(count_calls) == 1)) || problem "beside the menu, after the next call TEMP holds $(ls "$TEMP_DIR" | tr '\n' ' ') (before: $left)"
  tmux -L "$TMUX_SOCKET" send-keys -t "beside" Down Enter
  menu_wait "beside" down || problem "beside: the menu did not end"
  prompt_type "beside" "cd >> \"$(winpath "$CASE_DIR")\\beside.log\""
  tries=150
  until [[ -s $CASE_DIR/beside.log ]] || ((tries-- == 0)); do sleep 0.2; done
  [[ $(tr -d '\r' < "$CASE_DIR/beside.log" 2> /dev/null) == "$WTREE\\Src\\Lexer2" ]] ||
    problem "the call beside landed in $(cat "$CASE_DIR/beside.log" 2> /dev/null)"
  prompt_stop "beside"
  expect_only_list "the calls"
fi
case_end

# Cases: the list (one line a field; BOM marks a byte-order mark before the first line) |
# the saved list of drive Z, if any | the mode (both, daily or classic) | the words | status |
# what standard error must match (none: nothing) | where the call lands (below the tree).
# Each case starts without a record of visits. The daily mode leaves a gone directory out.
for mode in daily classic; do
use_mode "$mode"
case_begin "jd ($mode): long paths, a byte-order mark, the current drive's list"
if jd_ready; then
  long=$(printf 'n%.0s' {1..60})
  make_tree "start" "Src/Parser" "Src/Lexer" "$long/$long/$long/$long/Deep"
  use_temp "$CASE_DIR/temp"
  while IFS='|' read -r list saved modes words status pattern landed; do
    [[ $modes == both || $modes == "$mode" ]] || continue
    rm -f "$TEMP_DIR/Quor\$5.Z00" "$TEMP_DIR"/dirpick.*
    entries() {
      local out=() e
      for e in $1; do
        case $e in
          C:*) out+=("$e") ;;
          *) out+=("$WTREE\\${e//\//\\}") ;;
        esac
      done
      write_list "$2" "${out[@]}"
    }
    entries "${list#BOM }" "$TEMP_DIR/Quor\$5.00"
    [[ $list == BOM* ]] && { printf '\xef\xbb\xbf'; cat "$TEMP_DIR/Quor\$5.00"; } > "$CASE_DIR/bom" &&
      mv "$CASE_DIR/bom" "$TEMP_DIR/Quor\$5.00"
    [[ -n $saved ]] && entries "$saved" "$TEMP_DIR/Quor\$5.Z00"
    cp "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/active.before"
    expect_jd "$words" "$status" "$pattern" "$landed"
    expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/active.before" "the active list after jd $words"
    rm -f "$TEMP_DIR/Quor\$5.Z00"
    expect_only_list "jd $words"
  done << EOF_CASES
$long/$long/$long/$long/Deep||classic|deep|1|^jd: cannot change to ".*Deep": the path is longer than cmd can enter|start
$long/$long/$long/$long/Deep||daily|deep|1|^jd: no match for deep \(1 match left out: its directory is gone or out of reach\).$|start
BOM Src/Parser Src/Lexer||both|parser|0||Src\Parser
C:\Work\Parser C:\Work\Lexer|Src/Parser|both|parser|0||Src\Parser
C:\Work\Parser|Src/Lexer|classic|parser|1||start
C:\Work\Parser|Src/Lexer|daily|parser|1|^jd: no match for parser.$|start
Src/Lexer C:\Work\Parser|Src/Parser|classic|parser|1|^jd: cannot change to "C:.Work.Parser": it no longer exists|start
Src/Lexer C:\Work\Parser|Src/Parser|daily|parser|1|^jd: no match for parser \(1 match left out: its directory is gone or out of reach\).$|start
EOF_CASES
fi
case_end
done
use_mode daily

# jd --scan "C:\": the quoted root that ends in a backslash is the root.
case_begin "jd --scan of a drive's root"
if jd_ready && have_program listscan; then
  make_tree "start"
  use_temp "$CASE_DIR/temp"
  run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' 'jd.cmd --scan "C:\"'
  ((RC == 0)) || problem "jd --scan \"C:\\\": status $RC ($(head -c 300 "$CASE_DIR/out.txt"))"
  [[ $(head -c 3 "$TEMP_DIR/Quor\$5.00" 2> /dev/null) == 'C:\' ]] ||
    problem "the list begins with $(head -c 40 "$TEMP_DIR/Quor\$5.00" 2> /dev/null | od -An -c | tr -s ' \n' ' ')"
  grep -qaixF "C:\windows"$'\r' "$TEMP_DIR/Quor\$5.00" || problem "C:\\windows is not listed"
fi
case_end

# pane_rows SESSION: the pane's rows as pane.py prints them ('*' marks the daily menu's prompt
# row, drawn in the highlight colour).
pane_rows() { tmux -L "$TMUX_SOCKET" capture-pane -p -e -t "$1" | python3 "$TESTS_DIR/pane.py"; }

# pane_programs SESSION: the names of the Windows programs running in the pane, one a line.
pane_programs() {
  ps -o comm= -s "$(tmux -L "$TMUX_SOCKET" display -p -t "$1" '#{pane_pid}')" 2> /dev/null | grep '\.exe$'
}

# expect_menu_gone SESSION WHAT: no row of a menu of Lexer directories is left on the pane.
expect_menu_gone() {
  local left
  left=$(pane_rows "$1" | grep -F '\Lexer' | head -2 | tr '\n' '/')
  [[ -z $left ]] || problem "$2: menu rows left: $left"
}

# The daily menu through jd.cmd at the prompt, at 80x25 and 120x30: a directory gone to
# through jd comes first the next time; typing narrows the matches; Escape and Enter leave no
# menu row; Ctrl+C ends the menu as Escape does (the console's processed input is off while
# the menu reads keys, so the key reaches the menu and cmd stays); the visits of awkward names
# are recorded as the paths they are.
case_begin "jd daily menu at the prompt: ranking, narrowing, erasing"
if jd_ready; then
  make_tree "start" "Src/Lexer1" "Src/Lexer2" "Old/Lexer3" "a&b" "Odd %PATH% & (x)"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Lexer1" "$WTREE\\Src\\Lexer2" "$WTREE\\Old\\Lexer3" \
    "$WTREE\\a&b" "$WTREE\\Odd %PATH% & (x)"
  for size in 80x25 120x30; do
    session=daily-$size
    rm -f "$TEMP_DIR"/dirpick.*
    prompt_start "$session" off "${size%x*}" "${size#*x}"
    # The first time in list order: Down Down reaches Lexer3.
    prompt_jd "$session" lexer Down Down Enter
    [[ $LANDED == 'Old\Lexer3' ]] || problem "$size: Down Down Enter landed in $LANDED"
    expect_menu_gone "$session" "$size Enter"
    # Visited once: first the next time.
    prompt_type "$session" "cd /d \"$WTREE\\start\""
    prompt_type "$session" "jd lexer"
    menu_wait "$session" up || problem "$size: no menu the second time"
    sleep 0.3
    first=$(pane_rows "$session" | grep -A1 '^\*' | sed -n 2p)
    [[ $first == *'\Old\Lexer3'* ]] || problem "$size: the first row is $first, not Old\\Lexer3"
    # Typing narrows: "2" leaves Lexer2 alone.
    tmux -L "$TMUX_SOCKET" send-keys -t "$session" -l 2
    sleep 0.5
    rows=$(pane_rows "$session" | grep -cF '\Lexer')
    ((rows == 1)) || problem "$size: after typing 2, $rows rows name a Lexer directory"
    tmux -L "$TMUX_SOCKET" send-keys -t "$session" Enter
    menu_wait "$session" down || problem "$size: the narrowed menu did not end"
    prompt_type "$session" "cd >> \"$(winpath "$CASE_DIR")\\$session.log\""
    sleep 1
    [[ $(tail -1 "$CASE_DIR/$session.log" | tr -d '\r') == "$WTREE\\Src\\Lexer2" ]] ||
      problem "$size: narrowed to 2, landed in $(tail -1 "$CASE_DIR/$session.log")"
    # Escape gives up: the directory stays, no row is left.
    prompt_jd "$session" lexer Escape
    [[ $LANDED == start ]] || problem "$size: Escape landed in $LANDED"
    expect_menu_gone "$session" "$size Escape"
    # Ctrl+C: the menu reads it as a key (processed input off). Wine's console raises it as a
    # control event all the same, in every process of the console: the picker takes it as the
    # key and erases its rows, but Wine's cmd.exe has no handler of its own and is ended (the
    # window with it; key_probe shows the same). Either way no menu row is left, the picker
    # ends by itself, and it hands nothing over; where cmd lives on, jd's status is 130 and the
    # prompt comes back at the start of a line.
    prompt_type "$session" "jd lexer"
    menu_wait "$session" up || problem "$size: no menu before Ctrl+C"
    sleep 0.3
    tmux -L "$TMUX_SOCKET" send-keys -t "$session" C-c
    tries=50
    while pane_programs "$session" | grep -q '^dirpick\.exe$'; do
      ((tries-- > 0)) || { problem "$size: dirpick.exe still runs 10 s after Ctrl+C"; break; }
      sleep 0.2
    done
    sleep 0.5
    expect_menu_gone "$session" "$size Ctrl+C"
    left=$(find "$TEMP_DIR" -path "$TEMP_DIR/jd.*/jd.path")
    [[ -z $left ]] || problem "$size: Ctrl+C handed a path over: $left"
    if pane_programs "$session" | grep -q '^cmd\.exe$'; then
      prompt_type "$session" "echo %errorlevel%>> \"$(winpath "$CASE_DIR")\\$session.status\""
      pane_wait "$session" "$session.status" || problem "$size: no prompt after Ctrl+C"
      sleep 1
      [[ $(tr -d '\r' < "$CASE_DIR/$session.status" 2> /dev/null) == 130 ]] ||
        problem "$size: after Ctrl+C jd's status was $(cat "$CASE_DIR/$session.status" 2> /dev/null)"
      pane_rows "$session" | grep -q "^ |JD>echo %errorlevel%" ||
        problem "$size: the prompt after Ctrl+C is not at the start of a line"
    else
      note "  ($size: Ctrl+C in the daily menu ended Wine's cmd.exe, the picker erased its menu first)"
      # The console is the terminal's again, in the modes it had.
      modes=$(stty -a -F "$(tmux -L "$TMUX_SOCKET" display -p -t "$session" '#{pane_tty}')")
      [[ $modes == *' icanon'* && $modes == *' echo '* ]] ||
        problem "$size: after Ctrl+C the terminal is left in $(grep -o -- '-\?icanon\|-\?echo ' <<< "$modes" | tr '\n' ' ')"
    fi
    prompt_stop "$session"
  done
  # Awkward names: the record holds their paths as they are.
  for words in '"a&b"' 'odd'; do
    run_batch "$CASE_DIR/out.txt" "$TREE/start" '@echo off' "call jd.cmd $words"
  done
  for d in 'a&b' 'Odd %PATH% & (x)'; do
    grep -qaF -- "	$WTREE\\$d"$'\r' "$TEMP_DIR/dirpick.visits" 2> /dev/null ||
      grep -qaxE -- "[0-9]+	[0-9]+	$(printf '%s' "$WTREE\\$d" | sed 's/[][\\.*^$(){}+?|]/\\&/g')" "$TEMP_DIR/dirpick.visits" ||
      problem "the record does not hold $d: $(tr '\t' ' ' < "$TEMP_DIR/dirpick.visits" 2> /dev/null | tail -3 | tr '\n' '/')"
  done
  expect_only_list "the daily calls"
fi
case_end
