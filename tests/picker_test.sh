#!/usr/bin/env bash
# End-to-end runs of the built picker, each with a fresh TEMP directory: the jump script's
# bytes, the deletion of an older script, quiet runs, exit status 0 on every way out, and the
# cursor hidden at the start and shown again at the end on a real terminal.
set -u

bin=${DIRPICK_BIN_DIR:?DIRPICK_BIN_DIR names the directory of the built programs}/dirpick
[ -x "$bin" ] || { echo "no program at $bin"; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/picker_test.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
case_number=0

fail() {
  echo "FAIL [$current]: $*"
  failures=$((failures + 1))
}

# new_case NAME [DIRNAME]: a fresh TEMP directory for the next case.
new_case() {
  current=$1
  case_number=$((case_number + 1))
  temp="$root/${2:-case$case_number}"
  mkdir -p "$temp"
}

# active_list LINE...: the active list, each line ended with CR LF.
active_list() {
  : > "$temp/Quor\$5.00"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >> "$temp/Quor\$5.00"; done
}

# pick WORD...: runs the picker with no terminal; the program must end with status 0 and
# write nothing to standard output or standard error.
pick() {
  TEMP=$temp "$bin" "$@" < /dev/null > "$root/out" 2> "$root/err"
  local status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
  [ -s "$root/out" ] && fail "standard output: $(od -c "$root/out" | head -3)"
  [ -s "$root/err" ] && fail "standard error: $(head -3 "$root/err")"
  return 0
}

# expect_script PATH-AS-WRITTEN: the jump script holds exactly the two lines.
expect_script() {
  local expected
  expected=$(printf '@echo off\r\ncd "%s"\r\n' "$1" | od -An -c)
  if [ ! -f "$temp/Quor\$5.bat" ]; then
    fail "no jump script"
  elif [ "$(od -An -c < "$temp/Quor\$5.bat")" != "$expected" ]; then
    fail "jump script is $(od -An -c < "$temp/Quor\$5.bat")"
  fi
}

expect_no_script() {
  [ -e "$temp/Quor\$5.bat" ] && fail "jump script left: $(od -An -c < "$temp/Quor\$5.bat")"
  return 0
}

older_script() { printf '@echo off\r\ncd "C:\\An\\Older\\Choice that was longer"\r\necho x\r\n' > "$temp/Quor\$5.bat"; }

# One match: the script for the line as read.
new_case "31 bytes"
active_list 'C:\Src\Lexer' 'D:\Src\Parser' 'D:\Parser\Old'
pick parser
expect_script 'D:\Src\Parser'
size=$(wc -c < "$temp/Quor\$5.bat")
[ "$size" -eq 31 ] || fail "size $size"

new_case "blanks and case kept"
active_list 'c:\Program Files\My Parser Tool ' 'C:\x'
pick PARSER tool
expect_script 'c:\Program Files\My Parser Tool '

new_case "older script replaced completely"
active_list '/srv/a/b'
older_script
pick B
expect_script '/srv/a/b'

new_case "percent doubled"
active_list 'C:\100%\%PATH%'
pick path
expect_script 'C:\100%%\%%PATH%%'

new_case "shell characters as they stand, a quote doubled"
active_list "/srv/\$(touch pwned); \`id\` 'q' \"x\" & y"
pick pwned
expect_script "/srv/\$(touch pwned); \`id\` 'q' \"\"x\"\" & y"
[ -e pwned ] || [ -e "$temp/pwned" ] && fail "a path became a command"

# No match, missing or empty list, no arguments: an older script is deleted; without one
# the run changes nothing.
for way in "no match" "missing list" "empty list" "no arguments"; do
  for older in yes no; do
    new_case "$way, older script: $older"
    case $way in
      "missing list") ;;
      "empty list") active_list ;;
      *) active_list 'C:\Src\Parser' ;;
    esac
    [ "$older" = yes ] && older_script
    before=$(ls -A "$temp" | grep -v '^Quor\$5\.bat$')
    if [ "$way" = "no arguments" ]; then pick; else pick nothing; fi
    expect_no_script
    [ "$(ls -A "$temp")" = "$before" ] || fail "TEMP now holds: $(ls -A "$temp")"
  done
done

new_case "older script named in other case" "case-other"
active_list 'C:\Src\Parser'
printf 'old\r\n' > "$temp/Quor\$5.bat"
pick nothing
expect_no_script

new_case "TEMP with a blank" "my temp dir"
active_list 'C:\Src\Parser'
pick parser
expect_script 'C:\Src\Parser'
pick nothing
expect_no_script

new_case "TEMP names a missing directory"
rmdir "$temp"
pick parser
[ -e "$temp" ] && fail "created $temp"

# On a terminal: on every way the cursor is hidden first (before anything of the menu is
# drawn), the last change of its visibility shows it again, and the run ends with status 0.
python3 - "$bin" "$root" <<'EOF' || failures=$((failures + 1))
import os, pty, select, sys, time

binary, root = sys.argv[1], sys.argv[2]
HIDE, SHOW = b"\x1b[?25l", b"\x1b[?25h"
failed = False

def run(name, lines, words, keys=b"", drawn=None, script=None):
    global failed
    temp = os.path.join(root, "tty " + name)
    os.makedirs(temp)
    with open(os.path.join(temp, "Quor$5.00"), "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in lines))
    env = dict(os.environ, TEMP=temp, TERM="xterm")
    pid, master = pty.fork()
    if pid == 0:
        os.execve(binary, [binary] + words, env)
    out = b""
    answered = sent = False
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        if not answered and b"\x1b[6n" in out:
            os.write(master, b"\x1b[5;1R")
            answered = True
        if keys and not sent and drawn in out and not ready:
            os.write(master, keys)
            sent = True
    else:
        os.kill(pid, 9)
        print(f"FAIL [tty {name}]: did not end; output {out!r}")
        failed = True
    _, status = os.waitpid(pid, 0)
    problems = []
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        problems.append(f"status {status}")
    if HIDE not in out:
        problems.append("cursor never hidden")
    elif SHOW not in out[out.find(HIDE):] or out.rfind(HIDE) > out.rfind(SHOW):
        problems.append("cursor not shown again at the end")
    if drawn is not None:
        at = out.find(drawn)
        if at < 0 or not 0 <= out.find(HIDE) < at or 0 <= out.find(SHOW) < out.find(HIDE):
            problems.append("cursor not hidden before the menu was drawn")
    if script is not None:
        try:
            with open(os.path.join(temp, "Quor$5.bat"), "rb") as f:
                written = f.read()
        except OSError:
            written = None
        if written != script:
            problems.append(f"jump script {written!r}")
    if problems:
        print(f"FAIL [tty {name}]: {', '.join(problems)}; output {out!r}")
        failed = True

run("one match", [b"C:\\Src\\Parser"], ["parser"])
run("no match", [b"C:\\Src\\Parser"], ["nothing"])
run("menu, Escape", [b"C:\\A\\Parser1", b"C:\\B\\Parser2"], ["parser"], keys=b"\x1b",
    drawn=b"Parser2")
run("menu, Enter", [b"C:\\A\\Parser1", b"C:\\B\\Parser2"], ["parser"], keys=b"\r",
    drawn=b"Parser2", script=b'@echo off\r\ncd "C:\\A\\Parser1"\r\n')
sys.exit(1 if failed else 0)
EOF

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all picker runs passed"
