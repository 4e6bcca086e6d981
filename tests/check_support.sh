# What the end-to-end tests written in bash share, sourced by them: a scratch directory
# removed at exit, failure counting, and the closing line.

# scratch NAME: makes the scratch directory and prints its path; the caller removes it with
# `trap 'rm -rf "$DIR"' EXIT`.
scratch() { mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish_checks [NOTE]: ends the test, status 1 after any failure, else PASS and status 0.
finish_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "PASS${1:+ ($1)}"
}
