# The command prompt wrapper shell/jd.cmd, found on PATH and run by Wine's cmd.exe with
# `call`: one match changes the caller's directory, no match leaves it where it was, and no
# jump script stays behind. Sourced by run.sh.

case_begin "jd.cmd changes the directory"
if [[ ! -f $WRAPPER_DIR/jd.cmd ]]; then
  problem "shell/jd.cmd is missing"
elif have_program dirpick; then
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
    expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script after jd.cmd $words"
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
case_begin "jd.cmd runs no command from a list line"
if [[ ! -f $WRAPPER_DIR/jd.cmd ]]; then
  problem "shell/jd.cmd is missing"
elif have_program dirpick; then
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
