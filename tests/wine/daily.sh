# End-to-end cases of dirpick's daily run under Wine, sourced by run.sh: the path on standard
# output (there is no descriptor 3 on Windows), the message of no match, a gone directory passed
# over, and no jump script ever written.

# daily_pick OUT ACTION ARGS...: dirpick.exe with DIRPICK_DAILY=ACTION, run in the case's directory.
daily_pick() {
  local out=$1 action=$2
  shift 2
  export DIRPICK_DAILY=$action
  pick "$out" "$CASE_DIR" "$@"
  unset DIRPICK_DAILY
}

case_begin "daily run: one match, print, no match, a gone twin"
if have_program dirpick; then
  make_tree "Src/Parser" "Src/Lexer" "Old/Lexer" "Kept/Api"
  use_temp "$CASE_DIR/temp"
  write_list "$TEMP_DIR/Quor\$5.00" "$WTREE\\Src\\Parser" "$WTREE\\Src\\Lexer" "$WTREE\\Old\\Lexer" \
    "$WTREE\\Gone\\Api" "$WTREE\\Kept\\Api"
  daily_pick "$CASE_DIR/one.txt" 1 parser
  expect_rc0 "one match"
  expect_bytes "$CASE_DIR/one.txt" "one match" '%s\n' "$WTREE\\Src\\Parser"
  daily_pick "$CASE_DIR/print.txt" print lexer
  expect_rc0 "print"
  expect_bytes "$CASE_DIR/print.txt" "print" '%s\n' "$WTREE\\Src\\Lexer"
  daily_pick "$CASE_DIR/none.txt" 1 nosuch
  ((RC == 1)) || problem "no match ended with status $RC"
  expect_bytes "$CASE_DIR/none.txt" "no match" 'jd: no match for nosuch\r\n'  # stderr in text mode
  daily_pick "$CASE_DIR/gone.txt" 1 api
  expect_rc0 "a gone twin"
  expect_bytes "$CASE_DIR/gone.txt" "a gone twin" '%s\n' "$WTREE\\Kept\\Api"
  expect_absent "$TEMP_DIR/Quor\$5.bat" "jump script"
fi
case_end
