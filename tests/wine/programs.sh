# End-to-end cases of dirpick, listload and liststore under Wine, sourced by run.sh. Each case
# has a fresh TEMP directory; Wine's cmd.exe carries out the command lines the programs hand
# over, and the current directory is on drive Z unless a case says otherwise.

# pick OUT DIR ARGS...: dirpick.exe run in DIR.
pick() {
  local out=$1 dir=$2
  shift 2
  wine_run "$out" "$dir" "$PROGRAM_DIR/dirpick.exe" "$@"
}

# dirpick with one match writes the jump script at once; the path is the list line as it stands
# and a % in it is doubled, so that cmd.exe changes to exactly that directory. The search looks
# at the last component only.
case_one_match() {
  local term=$1 chosen=$2 scripted=$3
  case_begin "dirpick one match ($term)"
  have_program dirpick || { case_end; return; }
  make_tree "Src/Lexer" "Parser.old/Lexer" "$chosen"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src" "$WTREE\\Src\\Lexer" "$WTREE\\Parser.old\\Lexer" \
    "$WTREE\\${chosen//\//\\}"
  pick "$CASE_DIR/out.txt" "$TREE" "$term"
  expect_rc0 dirpick
  local script=$TEMP_DIR/Quor\$5.bat
  expect_bytes "$script" "jump script" '@echo off\r\ncd "%s"\r\n' "$WTREE\\$scripted"
  # The script run by cmd.exe lands in the chosen directory.
  if [[ -f $script ]]; then
    run_batch "$CASE_DIR/out2.txt" "$CASE_DIR" '@echo off' 'call "%TEMP%\Quor$5.bat"' "cd > \"$(winpath "$CASE_DIR")\\cd.txt\""
    expect_bytes "$CASE_DIR/cd.txt" "cd after the jump script" '%s\r\n' "$WTREE\\${chosen//\//\\}"
  fi
  case_end
}
case_one_match parser "Src/Parser" 'Src\Parser'
case_one_match pct "50%off/Pct%x%" '50%%off\Pct%%x%%'

# dirpick with no match has cmd.exe delete an older jump script, and creates none.
case_begin "dirpick no match deletes the old jump script"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Src\Parser' 'C:\Src\Lexer'
  printf '@echo off\r\ncd "C:\\Old"\r\n' > "$TEMP_DIR/Quor\$5.bat"
  pick "$CASE_DIR/out1.txt" "$CASE_DIR" nothinglikethis
  expect_rc0 "dirpick with an old script"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "old jump script"
  pick "$CASE_DIR/out2.txt" "$CASE_DIR" nothinglikethis
  expect_rc0 "dirpick without a script"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script"
  pick "$CASE_DIR/out3.txt" "$CASE_DIR"
  expect_rc0 "dirpick with an empty list of matches"
  rm -f "$TEMP_DIR/Quor\$5.00"
  printf 'old' > "$TEMP_DIR/Quor\$5.bat"
  pick "$CASE_DIR/out4.txt" "$CASE_DIR" parser
  expect_rc0 "dirpick without an active list"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "old jump script without an active list"
fi
case_end

# liststore saves the active list as the list of the current drive; listload brings it back,
# or removes the active list when the drive has no list. The probe never stays behind.
case_list_tools() {
  local label=$1 temp=$2 cwd=$3 letter=$4
  case_begin "list tools ($label)"
  have_program liststore && have_program listload || { case_end; return; }
  use_temp "$temp"
  mkdir -p "$cwd"
  local active=$TEMP_DIR/Quor\$5.00 saved=$TEMP_DIR/Quor\$5.${letter}00
  write_list "$CASE_DIR/list.ref" 'C:\Src' 'C:\Src\Parser' 'C:\Users\A B\Caf'$'\x82'
  write_list "$CASE_DIR/older.ref" 'C:\Older'
  cp "$CASE_DIR/list.ref" "$active"
  cp "$CASE_DIR/older.ref" "$saved"

  wine_run "$CASE_DIR/store.txt" "$cwd" "$PROGRAM_DIR/liststore.exe"
  expect_rc0 liststore
  expect_same "$saved" "$CASE_DIR/list.ref" "liststore replaces the drive list"
  expect_same "$active" "$CASE_DIR/list.ref" "liststore keeps the active list"
  expect_no_probe

  cp "$CASE_DIR/older.ref" "$active"
  wine_run "$CASE_DIR/load.txt" "$cwd" "$PROGRAM_DIR/listload.exe"
  expect_rc0 listload
  expect_same "$active" "$CASE_DIR/list.ref" "listload replaces the active list"
  expect_same "$saved" "$CASE_DIR/list.ref" "listload keeps the drive list"
  expect_no_probe

  rm -f "$active"
  wine_run "$CASE_DIR/store2.txt" "$cwd" "$PROGRAM_DIR/liststore.exe"
  expect_rc0 "liststore without an active list"
  expect_same "$saved" "$CASE_DIR/list.ref" "liststore without an active list keeps the drive list"
  expect_absent "$active" "active list made by liststore"
  expect_no_probe

  cp "$CASE_DIR/list.ref" "$active"
  rm -f "$saved"
  wine_run "$CASE_DIR/load2.txt" "$cwd" "$PROGRAM_DIR/listload.exe"
  expect_rc0 "listload without a drive list"
  expect_absent "$active" "active list after listload on a drive without a list"
  expect_no_probe
  local left
  left=$(cd "$TEMP_DIR" && ls -A)
  [[ -z $left ]] || problem "files left in TEMP: $left"
  case_end
}
case_list_tools "drive Z" "$WORK/lists-z/temp" "$WORK/lists-z/cwd" Z
case_list_tools "drive C" "$WORK/lists-c/temp" "$WINEPREFIX/drive_c/users" C

# A probe file that another user planted in a shared TEMP names no drive, even where cmd could
# write the probe line into it (the suite runs as root): neither list changes. Wine gives a
# file of another POSIX user another owner.
case_begin "list tools: a probe file of another owner"
if have_program liststore && have_program listload; then
  if [[ $(id -u) != 0 ]] || ! id nobody > /dev/null 2>&1; then
    skip "list tools: a probe file of another owner" "a file of another user cannot be made (needs root and the user nobody)"
  else
    use_temp "$CASE_DIR/temp"
    mkdir -p "$CASE_DIR/cwd"
    write_list "$TEMP_DIR/Quor\$5.00" 'C:\Mine'
    write_list "$TEMP_DIR/Quor\$5.Z00" 'C:\Saved'
    cp "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/active.ref"
    cp "$TEMP_DIR/Quor\$5.Z00" "$CASE_DIR/saved.ref"
    for tool in listload liststore; do
      write_list "$TEMP_DIR/Dovazuzi.dat" 'C:\attack'
      chown nobody "$TEMP_DIR/Dovazuzi.dat"
      wine_run "$CASE_DIR/$tool.txt" "$CASE_DIR/cwd" "$PROGRAM_DIR/$tool.exe"
      expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/active.ref" "$tool: the active list"
      expect_same "$TEMP_DIR/Quor\$5.Z00" "$CASE_DIR/saved.ref" "$tool: the drive list"
      [[ ! -e $TEMP_DIR/Quor\$5.C00 ]] || problem "$tool made a list of drive C"
    done
  fi
fi
case_end

# A TEMP directory whose path holds blanks: every command line quotes its paths.
case_begin "TEMP with a blank"
if have_program dirpick && have_program liststore && have_program listload; then
  make_tree "My Src/Parser"
  use_temp "$CASE_DIR/with blank/t e m p"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\My Src" "$WTREE\\My Src\\Parser"
  cp "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/list.ref"
  pick "$CASE_DIR/out1.txt" "$TREE" parser
  expect_rc0 "dirpick, one match"
  expect_bytes "$TEMP_DIR/Quor\$5.bat" "jump script" '@echo off\r\ncd "%s"\r\n' "$WTREE\\My Src\\Parser"
  pick "$CASE_DIR/out2.txt" "$TREE" nothinglikethis
  expect_rc0 "dirpick, no match"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script after no match"
  wine_run "$CASE_DIR/store.txt" "$TREE" "$PROGRAM_DIR/liststore.exe"
  expect_rc0 liststore
  expect_same "$TEMP_DIR/Quor\$5.Z00" "$CASE_DIR/list.ref" "liststore"
  expect_no_probe
  rm -f "$TEMP_DIR/Quor\$5.00"
  wine_run "$CASE_DIR/load.txt" "$TREE" "$PROGRAM_DIR/listload.exe"
  expect_rc0 listload
  expect_same "$TEMP_DIR/Quor\$5.00" "$CASE_DIR/list.ref" "listload"
  expect_no_probe
fi
case_end

# The start-up expands wildcards in unquoted arguments to the names of the matching files in
# the current directory; without matching files an argument stays as typed.
case_begin "wildcards in the arguments"
if have_program dirpick; then
  use_temp "$CASE_DIR/temp"
  mkdir -p "$CASE_DIR/cwd"
  : > "$CASE_DIR/cwd/Parsnip"
  write_list "$TEMP_DIR/Quor\$5.00" 'C:\Roots\Parsnip' 'C:\Roots\Parsley' 'C:\Literal\Par*' 'C:\Literal\Q?x'
  # Cases: arguments as cmd.exe hands them over | the path of the one match.
  while IFS='|' read -r args expected; do
    rm -f "$TEMP_DIR/Quor\$5.bat"
    run_batch "$CASE_DIR/out.txt" "$CASE_DIR/cwd" "\"$(winpath "$PROGRAM_DIR")\\dirpick.exe\" $args"
    expect_rc0 "dirpick $args"
    expect_bytes "$TEMP_DIR/Quor\$5.bat" "dirpick $args" '@echo off\r\ncd "%s"\r\n' "$expected"
  done << EOF
Par*|C:\\Roots\\Parsnip
Q?x|C:\\Literal\\Q?x
EOF
fi
case_end
skip "a quoted wildcard stays as typed" "Wine's msvcrt expands wildcards in quoted arguments too (\"Par*\" became Parsnip), where the Windows start-up leaves them as typed"
