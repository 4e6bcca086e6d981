# The selection menu of dirpick.exe in Wine's console, inside a fresh tmux pane (80x25, and
# the other sizes of the last cases), keys sent with tmux send-keys and the screen read back
# with capture-pane. Sourced by run.sh.
#
# The program starts in a fresh pane, so Wine's console and the pane agree that the cursor
# starts on row 1: the up marker row is row 1 and the entries begin on row 2.

PANE_TIMEOUT=30

tmux_() { tmux -L "$TMUX_SOCKET" -f /dev/null "$@"; }

# menu_start TERM [WIDTH HEIGHT]: runs dirpick.exe TERM in the case's own tmux session. The pane's shell
# writes the program's exit status to rc.txt and stays a while so that the screen can be read.
# Ctrl+C reaches the shell too (the pty's process group), so the shell traps it.
menu_start() {
  SESSION=menu-${CASE_DIR##*.}
  cat > "$CASE_DIR/pane.sh" << EOF
trap 'echo INT >> "$CASE_DIR/int.txt"' INT
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' DIRPICK_TEST_TEMP='$DIRPICK_TEST_TEMP'
cd '$CASE_DIR'
wine '$PROGRAM_DIR/dirpick.exe' $1
echo \$? > '$CASE_DIR/rc.txt'
sleep $PANE_TIMEOUT
EOF
  local tries=5
  until tmux_ new-session -d -s "$SESSION" -x "${2:-80}" -y "${3:-25}" "bash --norc --noprofile '$CASE_DIR/pane.sh'"; do
    ((--tries > 0)) || { problem "tmux could not start the pane of $SESSION"; return 1; }
    sleep 1
  done
}

menu_stop() { tmux_ kill-session -t "$SESSION" > /dev/null 2>&1; }

# The pane as rows "H|text" (H is * for a row shown in the highlight colour), into screen.txt.
capture() {
  tmux_ capture-pane -p -e -t "$SESSION" | python3 "$TESTS_DIR/pane.py" > "$CASE_DIR/screen.txt"
}

# expect_screen WHAT FIRST-ROW ROW...: waits until the pane's rows from FIRST-ROW on read as
# given ("*|text" for the highlighted row, " |text" for the others).
expect_screen() {
  local what=$1 first=$2
  shift 2
  printf '%s\n' "$@" > "$CASE_DIR/expected.txt"
  local last=$((first + $# - 1)) tries=$((PANE_TIMEOUT * 5))
  while ((tries-- > 0)); do
    capture
    if sed -n "${first},${last}p" "$CASE_DIR/screen.txt" | cmp -s - "$CASE_DIR/expected.txt"; then
      return 0
    fi
    sleep 0.2
  done
  problem "$what: the pane shows rows $first-$last as $(sed -n "${first},${last}p" "$CASE_DIR/screen.txt" | tr '\n' '/'), expected $(tr '\n' '/' < "$CASE_DIR/expected.txt")"
  return 1
}

# Waits until the program has ended; its exit status is then in RC.
expect_exit() {
  local tries=$((PANE_TIMEOUT * 5))
  while ((tries-- > 0)); do
    if [[ -s $CASE_DIR/rc.txt ]]; then
      RC=$(cat "$CASE_DIR/rc.txt")
      return 0
    fi
    sleep 0.2
  done
  problem "$1: dirpick.exe did not end"
  return 1
}

keys() { tmux_ send-keys -t "$SESSION" "$@"; }

# rows FROM TO HIGHLIGHT PREFIX SUFFIX-FORMAT: the menu rows of entries FROM..TO, PREFIX plus
# the entry number formatted, the entry HIGHLIGHT marked.
rows() {
  local from=$1 to=$2 lit=$3 prefix=$4 format=$5 i mark
  ROWS=()
  for ((i = from; i <= to; i++)); do
    mark=' '
    ((i == lit)) && mark='*'
    # shellcheck disable=SC2059
    ROWS+=("$mark|$prefix$(printf "$format" "$i")")
  done
}

# Moving the highlight: Down and Up within the rows, nothing past the first and last entry;
# Enter writes the highlighted entry and leaves every row in the normal colour.
case_begin "menu moves and Enter chooses"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Src\ParserA' 'C:\Src\Lexer' 'C:\Src\ParserB' 'C:\Src\ParserC'
  menu_start parser
  expect_screen "the listing" 2 '*|C:\Src\ParserA' ' |C:\Src\ParserB' ' |C:\Src\ParserC' ' |' &&
    keys Up && expect_screen "Up on the first entry" 2 '*|C:\Src\ParserA' ' |C:\Src\ParserB' ' |C:\Src\ParserC' &&
    keys Down && expect_screen "Down" 2 ' |C:\Src\ParserA' '*|C:\Src\ParserB' ' |C:\Src\ParserC' &&
    keys Down Down && expect_screen "Down past the last entry" 2 ' |C:\Src\ParserA' ' |C:\Src\ParserB' '*|C:\Src\ParserC' &&
    keys Up && expect_screen "Up" 2 ' |C:\Src\ParserA' '*|C:\Src\ParserB' ' |C:\Src\ParserC' &&
    keys Enter && expect_exit "Enter" && {
      expect_rc0 dirpick
      expect_screen "after Enter" 2 ' |C:\Src\ParserA' ' |C:\Src\ParserB' ' |C:\Src\ParserC'
      expect_bytes "$TEMP_DIR/Quor\$5.bat" "jump script" '@echo off\r\ncd "%s"\r\n' 'C:\Src\ParserB'
    }
  menu_stop
fi
case_end

# Scrolling: 22 matches show 20 rows; Down on the last row scrolls until the last match is on
# it; Up on the first row scrolls back; Enter chooses by the scrolled position.
case_begin "menu scrolls"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  lines=()
  for i in $(seq -w 1 22); do lines+=("C:\\Deep\\Parser$i"); done
  write_list "$TEMP_DIR/Quor\$5.00" "${lines[@]}"
  menu_start parser
  rows 1 20 1 'C:\Deep\Parser' '%02d'
  if expect_screen "the listing of 20" 2 "${ROWS[@]}"; then
    keys -N 19 Down
    rows 1 20 20 'C:\Deep\Parser' '%02d'
    expect_screen "19 Down" 2 "${ROWS[@]}" &&
      keys Down && rows 2 21 21 'C:\Deep\Parser' '%02d' && expect_screen "Down scrolls" 2 "${ROWS[@]}" &&
      keys Down Down Down && rows 3 22 22 'C:\Deep\Parser' '%02d' && expect_screen "Down stops at the last match" 2 "${ROWS[@]}" &&
      keys -N 20 Up && rows 2 21 2 'C:\Deep\Parser' '%02d' &&
      expect_screen "Up scrolls back" 2 "${ROWS[@]}" &&
      keys Down Enter && expect_exit "Enter" && {
        expect_rc0 dirpick
        expect_bytes "$TEMP_DIR/Quor\$5.bat" "jump script" '@echo off\r\ncd "%s"\r\n' 'C:\Deep\Parser03'
      }
  fi
  menu_stop
fi
case_end

# Shifting: Right and Left move the 80-column window of every entry by one column, never
# before column 1; a row whose entry ends before the window is blank. Enter writes the whole
# path.
case_begin "menu shifts"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  long="C:\\Deep\\$(printf '%.0s0123456789' $(seq 9))\\ParserLong"
  short='C:\Short\ParserShort'
  write_list "$TEMP_DIR/Quor\$5.00" "$long" "$short"
  menu_start parser
  expect_screen "the listing" 2 "*|${long:0:80}" " |$short" &&
    keys Right Right Right && expect_screen "3 Right" 2 "*|${long:3:80}" " |${short:3}" &&
    keys Left && expect_screen "Left" 2 "*|${long:2:80}" " |${short:2}" &&
    keys Left Left Left Left && expect_screen "Left stops at column 1" 2 "*|${long:0:80}" " |$short" &&
    keys -N 25 Right && expect_screen "25 Right" 2 "*|${long:25:80}" " |" &&
    keys Down Enter && expect_exit "Enter" && {
      expect_rc0 dirpick
      expect_bytes "$TEMP_DIR/Quor\$5.bat" "jump script" '@echo off\r\ncd "%s"\r\n' "$short"
    }
  menu_stop
fi
case_end

# Ctrl+C while the menu waits ends the program at once: no jump script is written or deleted,
# and the control handler has shown the cursor again. Wine reports exit status 0 for it, where
# Windows gives 0xC000013A, so it is not looked at.
case_begin "menu ends on Ctrl+C"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Src\ParserA' 'C:\Src\ParserB'
  printf 'older' > "$TEMP_DIR/Quor\$5.bat"
  menu_start parser
  expect_screen "the listing" 2 '*|C:\Src\ParserA' ' |C:\Src\ParserB' &&
    keys C-c && expect_exit "Ctrl+C" &&
    expect_bytes "$TEMP_DIR/Quor\$5.bat" "older jump script" 'older' && {
    [[ $(tmux_ display -p -t "$SESSION" '#{cursor_flag}') == 1 ]] || problem "the cursor is hidden after Ctrl+C"
  }
  menu_stop
fi
case_end

# Escape gives up: status 0, the older jump script left as it was, every row in the normal
# colour. Wine's console reports the Escape key with character 0, which counts as Escape.
case_begin "menu Escape gives up"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Src\ParserA' 'C:\Src\ParserB'
  printf 'older' > "$TEMP_DIR/Quor\$5.bat"
  menu_start parser
  expect_screen "the listing" 2 '*|C:\Src\ParserA' ' |C:\Src\ParserB' &&
    keys Down && expect_screen "Down" 2 ' |C:\Src\ParserA' '*|C:\Src\ParserB' &&
    keys Escape && expect_exit "Escape" && {
      expect_rc0 dirpick
      expect_screen "after Escape" 2 ' |C:\Src\ParserA' ' |C:\Src\ParserB'
      expect_bytes "$TEMP_DIR/Quor\$5.bat" "older jump script" 'older'
    }
  menu_stop
fi
case_end

# menu_view WIDTH HEIGHT LIT SCROLL COLUMN: into ROWS, every row of the pane as the menu of
# the entries in ENTRIES (as the pane shows them) must show it with its up marker row on row 1:
# entry windows of 80 columns or the width where narrower from COLUMN, the window of entry row
# LIT (0-based) highlighted, every other row empty. Wine sends the marker bytes to the tty as
# they are, which shows nothing, so marker rows read as empty too.
menu_view() {
  local width=$1 height=$2 lit=$3 scroll=$4 column=$5 window visible i text mark
  window=$((width < 80 ? width : 80))
  visible=${#ENTRIES[@]}
  ((visible > 20)) && visible=20
  ((visible > height - 2)) && visible=$((height - 2))
  ((visible < 1)) && visible=1
  ROWS=(' |')
  for ((i = 0; i < visible; i++)); do
    text=${ENTRIES[scroll + i]:column-1:window}
    mark=' '
    ((i == lit)) && [[ -n ${text// /} ]] && mark='*'
    ROWS+=("$mark|$text")
  done
  while ((${#ROWS[@]} < height)); do ROWS+=(' |'); done
}

# size_case NAME WIDTH HEIGHT CHOSEN STEP...: the menu of ENTRIES (the list lines in
# LIST_LINES) in a pane of WIDTH x HEIGHT; each STEP is "KEYS:LIT SCROLL COLUMN", the
# send-keys arguments (none for the listing; ';' between two send-keys calls) and the view
# that the whole pane must show after them. Enter then writes the jump script for entry CHOSEN.
size_case() {
  local name=$1 width=$2 height=$3 chosen=$4 step keys view part parts
  shift 4
  case_begin "menu at ${width}x$height: $name"
  if have_program dirpick; then
    use_temp "$CASE_DIR/temp"
    write_list "$TEMP_DIR/Quor\$5.00" "${LIST_LINES[@]}"
    menu_start parser "$width" "$height"
    for step in "$@"; do
      keys=${step%%:*}
      view=${step#*:}
      IFS=';' read -ra parts <<< "$keys"
      # shellcheck disable=SC2086
      for part in "${parts[@]}"; do keys $part; done
      # shellcheck disable=SC2086
      menu_view "$width" "$height" $view
      expect_screen "after '$keys'" 1 "${ROWS[@]}" || break
    done
    if ((${#CASE_PROBLEMS[@]} == 0)); then
      keys Enter
      expect_exit "Enter" && {
        expect_rc0 dirpick
        expect_bytes "$TEMP_DIR/Quor\$5.bat" "jump script" '@echo off\r\ncd "%s"\r\n' "${LIST_LINES[chosen]}"
      }
    fi
    menu_stop
  fi
  case_end
}

# Home and End as the CSI H and CSI F that Wine's console knows (tmux sends others for them).
HOME_KEY='-H 1b 5b 48'
END_KEY='-H 1b 5b 46'

LIST_LINES=()
for i in $(seq -w 0 21); do LIST_LINES+=("C:\\Src\\Parser$i"); done
ENTRIES=("${LIST_LINES[@]}")
size_case "22 entries" 120 30 19 ":0 0 1" "Down:1 0 1" "$END_KEY:19 2 1" "Up Up:17 2 1"

LIST_LINES=()
for i in 0 1 2; do LIST_LINES+=("C:\\Deep$i\\$(printf 'x%.0s' $(seq 130))\\Parser$i"); done
ENTRIES=("${LIST_LINES[@]}")
size_case "entries longer than 80, shifted" 200 50 1 ":0 0 1" "Right Right Right:0 0 4" \
  "Down;-N 60 Right:1 0 64" "-N 70 Left:1 0 1"

LIST_LINES=()
for i in $(seq -w 0 29); do LIST_LINES+=("C:\\Src\\Parser$i"); done
ENTRIES=("${LIST_LINES[@]}")
size_case "30 entries scrolled" 100 40 22 ":0 0 1" "PageDown:19 1 1" "PageDown:19 10 1" "PageUp:0 9 1" \
  "$HOME_KEY:0 0 1" "-N 22 Down:19 3 1"

LIST_LINES=()
for i in $(seq -w 0 21); do LIST_LINES+=("C:\\Deep\\$(printf 'y%.0s' $(seq 50))\\Parser$i"); done
ENTRIES=("${LIST_LINES[@]}")
size_case "windows of 60 columns" 60 20 18 ":0 0 1" "-N 18 Down:17 1 1" "-N 12 Right:17 1 13"

LIST_LINES=()
for i in $(seq -w 0 21); do LIST_LINES+=("C:\\Src\\Parser$i"); done
ENTRIES=("${LIST_LINES[@]}")
size_case "10 entry rows" 80 12 2 ":0 0 1" "-N 12 Down:9 3 1" "-N 10 Up:0 2 1"

# Wine's console shows the bytes CR, tab and backspace of a cell as '?' on the tty: one cell
# a byte, and no row shifted or overwritten.
LIST_LINES=($'C:\\Tmp\\x\r\\Home\\ParserA' $'C:\\A\tB\\ParserB' $'C:\\C\bD\\ParserC')
ENTRIES=('C:\Tmp\x?\Home\ParserA' 'C:\A?B\ParserB' 'C:\C?D\ParserC')
size_case "CR, tab and backspace one cell a byte" 80 25 1 ":0 0 1" "Down:1 0 1" "Right:1 0 2"

skip "Home and End keys as tmux sends them" "Wine's console loses CSI 1~ and CSI 4~ (virtual key 0); the cases above send CSI H and CSI F"
skip "console close event" "Wine never delivers CTRL_CLOSE_EVENT (closing the pane kills the process); the console-model tests cover the close key"

# The daily menu alone (daily_menu_driver.exe on a list file, its output code page set to
# 65001) in Wine's console: UTF-8 names come out as characters, drawn through the wide output,
# and letters typed beyond ASCII narrow the query whole. Wine draws each half of a wide
# character as the whole character, so the row of the wide names is read only up to its
# first ones; their cells and widths are tested on the console model.
daily_start() {
  SESSION=daily-${CASE_DIR##*.}
  cat > "$CASE_DIR/pane.sh" << EOF
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' LC_ALL=C.UTF-8
cd '$CASE_DIR'
DIRPICK_TEST_OUTPUT_CP=65001 wine '$BIN_DIR/daily_menu_driver.exe' list.txt "$1" 2> err.txt
echo \$? > '$CASE_DIR/rc.txt'
sleep $PANE_TIMEOUT
EOF
  LC_ALL=C.UTF-8 tmux_ -u new-session -d -s "$SESSION" -x 80 -y 25 "bash --norc --noprofile '$CASE_DIR/pane.sh'"
}

case_begin "daily menu: UTF-8 names and typed letters under code page 65001"
if [[ -f $BIN_DIR/daily_menu_driver.exe ]]; then
  printf '%s\n' 'C:\Srv\café-x' 'C:\Srv\日本語-x' 'C:\Users\Документы' 'C:\Users\docs' > "$CASE_DIR/list.txt"
  daily_start x
  LC_ALL=C.UTF-8 expect_screen "the UTF-8 names" 2 ' |C:\Srv\café-x' && {
    sed -n 3p "$CASE_DIR/screen.txt" | grep -q '^ |C:\\Srv\\日.*本' ||
      problem "the row of wide names shows as $(sed -n 3p "$CASE_DIR/screen.txt")"
  }
  LC_ALL=C.UTF-8 keys BSpace 'док' &&
    LC_ALL=C.UTF-8 expect_screen "typed letters" 2 ' |C:\Users\Документы' ' |' &&
    keys Enter && expect_exit "Enter" && {
      tr -d '\r' < "$CASE_DIR/err.txt" | grep -qx 'chosen C:\\Users\\Документы' || problem "the driver says $(cat "$CASE_DIR/err.txt")"
    }
  menu_stop
else
  problem "daily_menu_driver.exe was not built"
fi
case_end

# Ctrl+C with processed input off, as the daily menu reads keys (key_probe.exe in that input
# mode): a key event with character 3, as on Windows, or a control event alone, as Wine's
# console gives it (its tty keeps sending SIGINT). Either way the probe reads on; the keys
# typed before and after it come through. The daily menu's Ctrl+C case in prompt.sh says
# what the wrapper does with each.
case_begin "Ctrl+C with processed input off (key_probe)"
if [[ -f $BIN_DIR/key_probe.exe ]]; then
  SESSION=probe-${CASE_DIR##*.}
  cat > "$CASE_DIR/pane.sh" << EOF
trap 'echo INT >> "$CASE_DIR/int.txt"' INT
export WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
wine '$BIN_DIR/key_probe.exe'
echo \$? > '$CASE_DIR/rc.txt'
sleep $PANE_TIMEOUT
EOF
  tmux_ new-session -d -s "$SESSION" -x 100 -y 25 "bash --norc --noprofile '$CASE_DIR/pane.sh'"
  tries=$((PANE_TIMEOUT * 5))
  until capture && grep -q 'Press keys' "$CASE_DIR/screen.txt" || ((tries-- == 0)); do sleep 0.2; done
  for k in x C-c y q; do
    keys "$k"
    sleep 0.5
  done
  expect_exit "q" && {
    capture
    grep -q 'mode 0x[0-9a-f]*[02468ace] ' "$CASE_DIR/screen.txt" || problem "processed input is not off: $(grep mode "$CASE_DIR/screen.txt")"
    grep -q 'ch 3 ' "$CASE_DIR/screen.txt" && note "  (Ctrl+C came as a key event)"
    grep -q 'control event 0' "$CASE_DIR/screen.txt" && note "  (Ctrl+C came as a control event only, no key event)"
    grep -q 'ch 3 \|control event 0' "$CASE_DIR/screen.txt" || problem "Ctrl+C was lost: $(tr '\n' '/' < "$CASE_DIR/screen.txt")"
    for ch in 120 121 113; do
      grep -q "down .* ch $ch " "$CASE_DIR/screen.txt" || problem "the key of character $ch was not read"
    done
  }
  menu_stop
else
  problem "key_probe.exe was not built"
fi
case_end
