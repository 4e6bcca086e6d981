# jd: jump to a directory picked from the active list, in bash or zsh.
#
# Install: add to ~/.bashrc or ~/.zshrc
#   . /path/to/dirpick.sh
# then `jd WORDS` runs the picker with WORDS and changes this shell's directory to the one
# picked; `jd --scan [ROOT...]` makes the active list; `jd --help` tells the rest. The picker
# is found on PATH, or named by DIRPICK_BIN; listscan and liststore are found on PATH.
#
# Where the files live: the directory named by TEMP when it is set (exported or not), else a
# private directory of the user's own, ${TMPDIR:-/tmp}/dirpick-UID (mode 700). TEMP is never
# set or exported in this shell: the programs get it in their own environment only. A TEMP
# that others can write, or that is not the user's own, is refused before every call.
#
# One call, one jump script: each call makes a directory of its own inside TEMP whose
# Quor$5.00 is a symbolic link to the active list, and runs the picker with that directory
# as its TEMP, so shells side by side never take each other's jump. The directory is removed
# when the call ends, also after Ctrl+C: the call runs in a subshell of its own whose traps
# leave this shell's traps alone.
#
# The jump script is read, never run: only its `cd "PATH"` line is taken, `%%` read as `%`
# the way the Windows command prompt reads it and `""` as `"` (the picker doubles a quote so
# that it never ends the quoted path), so no character of a path can become a command. A
# path holding a NUL byte or longer than the system's path limit is refused.
#
# Status: 0 after a jump (or a --help, or a --scan that made the list), 1 no jump (no match,
# Escape, no usable list, a refused path or directory), 2 no term or a bad option; a picker
# ended by a signal gives its status (130 for Ctrl+C).

# The longest path, in bytes, that the system takes (PATH_MAX less its closing NUL).
_jd_path_max=$(getconf PATH_MAX / 2> /dev/null)
case $_jd_path_max in
  '' | *[!0-9]*) _jd_path_max=4096 ;;
esac
_jd_path_max=$((_jd_path_max - 1))
_jd_uid=$(id -u)
# Set by the functions below; made here so that zsh's warn_create_global has nothing to say.
_jd_dir=
_jd_call=

# Usage on stderr; $1 is the directory of the files as _jd_temp found it (may be empty).
_jd_usage() {
  local where=${1:-"\$TEMP, or ${TMPDIR:-/tmp}/dirpick-$_jd_uid when TEMP is unset"}
  printf '%s\n' \
    'usage: jd TERM...            change to a directory whose name contains TERM' \
    '       jd --scan [ROOT...]   make the list of directories below each ROOT (default: home)' \
    '       jd --help             this text' \
    '' \
    'TERM is looked for in the last component of each path in the active list, the letters' \
    'a to z without regard to case; several words are joined by single blanks. One match:' \
    'jd changes there at once. Several: a menu below the cursor, where' \
    '  Up, Down             move (and scroll)     PageUp, PageDown   a page up or down' \
    '  Home, End            first, last entry     Left, Right        shift long paths' \
    '  Enter                change there          Escape             give up' \
    '' \
    "The active list: $where/Quor\$5.00, one directory a line." \
    '`jd --scan` makes it with listscan and saves it with liststore; listload makes the saved' \
    'list the active list again. `jd -- TERM` takes a TERM that starts with a dash.' \
    'Status: 0 changed directory, 1 no jump (no match, Escape, no list), 2 usage.' >&2
}

# Prints a path for a message, each control byte shown as ?.
_jd_shown() {
  local LC_ALL=C
  printf '%s' "${1//[[:cntrl:]]/?}"
}

# Sets _jd_dir to the absolute directory of the programs' files: TEMP when it is set and not
# empty, else the private default (made when missing). Fails with a message when that is not
# a directory of the user's own that no one else may write.
_jd_temp() {
  local dir=${TEMP-} private="${TMPDIR:-/tmp}"
  private="${private%/}/dirpick-$_jd_uid"
  if [ -z "$dir" ]; then
    dir=$private
    if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
      command mkdir -m 700 -- "$dir" 2> /dev/null
    fi
    if [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ]; then
      command chmod 700 -- "$dir" 2> /dev/null
    fi
  fi
  case $dir in
    /*) ;;
    *) dir=$PWD/$dir ;;
  esac
  # Owned by the user, with neither the group's nor the others' write bit (a link to such a
  # directory counts as the directory).
  local mine=
  if [ -d "$dir" ] && [ -O "$dir" ]; then
    mine=$(command find "$dir/." -prune ! -perm -020 ! -perm -002 -print 2> /dev/null)
  fi
  if [ -z "$mine" ]; then
    if [ "$dir" = "$private" ]; then
      printf 'jd: %s is not a directory of your own that only you can write\n' \
        "$(_jd_shown "$dir")" >&2
    else
      printf 'jd: TEMP (%s) is refused: it is not a directory of your own that only you can write.\n' \
        "$(_jd_shown "$dir")" >&2
      printf 'jd: unset TEMP to use the private default %s, or point TEMP at such a directory.\n' \
        "$(_jd_shown "$private")" >&2
    fi
    return 1
  fi
  _jd_dir=${dir%/}
  [ -n "$_jd_dir" ] || _jd_dir=/
}

# Reads the jump script $1 and prints the directory it changes to (relative paths as ./PATH);
# fails with a message for a script that is not one of the picker's or a path it refuses.
_jd_target() {
  local script=$1 content line to rc LC_ALL=C
  # At most the bytes that the script of a path at the limit takes: every byte doubled, and
  # the two lines around it.
  local most=$((2 * _jd_path_max + 32))
  if [ -L "$script" ] || [ ! -f "$script" ] || [ ! -O "$script" ]; then
    printf 'jd: ignoring %s: not a file of your own\n' "$(_jd_shown "$script")" >&2
    return 1
  fi
  if [ -n "${ZSH_VERSION-}" ]; then
    IFS= read -r -k "$most" -u 0 content < "$script"
    rc=$?
    case $content in
      *$'\0'*) rc=nul ;;
    esac
    [ "$rc" != 0 ] || rc=long
  else
    # Stops at a NUL byte (status 0, fewer bytes), at the limit (status 0) or at the end.
    IFS= read -r -d '' -n "$most" content < "$script"
    rc=$?
    if [ "$rc" = 0 ]; then
      rc=nul
      [ "${#content}" -lt "$most" ] || rc=long
    fi
  fi
  case $rc in
    nul)
      printf 'jd: the path picked holds a NUL byte: refused\n' >&2
      return 1
      ;;
    long)
      printf 'jd: the path picked is longer than the system path limit (%s bytes): refused\n' \
        "$_jd_path_max" >&2
      return 1
      ;;
  esac
  line=${content#*$'\n'}
  line=${line%%$'\n'*}
  line=${line%$'\r'}
  case $line in
    'cd "'*'"') ;;
    *)
      printf 'jd: %s is not a jump script of the picker\n' "$(_jd_shown "$script")" >&2
      return 1
      ;;
  esac
  to=${line#'cd "'}
  to=${to%'"'}
  case $to in
    *[%\"]*) to=$(_jd_decode "$to") ;;
  esac
  if [ "${#to}" -gt "$_jd_path_max" ]; then
    printf 'jd: the path picked is longer than the system path limit (%s bytes): refused\n' \
      "$_jd_path_max" >&2
    return 1
  fi
  # A relative path is taken from here, never from CDPATH, and never read as an option or
  # a directory stack entry.
  case $to in
    /*) printf '%s' "$to" ;;
    *) printf './%s' "$to" ;;
  esac
}

# Prints $1 read as cmd reads a quoted path in a batch file: each %% as %, each "" as ", in
# one pass of sed, so the time grows with the length alone.
_jd_decode() {
  printf '%s' "$1" | LC_ALL=C command sed -e 's/%%/%/g' -e 's/""/"/g'
}

# Removes the directory of this call, with the signals that would cut that short ignored.
_jd_cleanup() {
  trap '' INT HUP TERM
  [ -z "${_jd_call-}" ] || command rm -rf -- "$_jd_call"
  _jd_call=
}

# Ends the subshell of a call by the signal $1 where the shell tells its own process (bash),
# so that a loop around jd stops as it would for any command; else with the status $2.
_jd_raise() {
  trap - "$1"
  [ -z "${BASHPID-}" ] || kill -s "$1" "$BASHPID"
  exit "$2"
}

# The picker run of one jd call, meant for a subshell of its own ( $(...) ): prints the
# directory to change to and ends with 0, or prints nothing and ends with the status of jd.
# The programs write to file descriptor 3, the terminal of the caller.
_jd_pick() {
  case ${1-} in
    -h | --help)
      _jd_temp 2> /dev/null || _jd_dir=
      _jd_usage "$_jd_dir"
      return 0
      ;;
    --scan)
      shift
      _jd_temp || return 1
      temp=$_jd_dir TEMP=$_jd_dir command listscan "$@" >&3 || return
      temp=$_jd_dir TEMP=$_jd_dir command liststore >&3
      return
      ;;
    --) shift ;;
  esac
  if [ "$*" = "" ]; then
    _jd_temp 2> /dev/null || _jd_dir=
    _jd_usage "$_jd_dir"
    return 2
  fi
  _jd_temp || return 1
  local list="$_jd_dir/Quor\$5.00" try n=0 picked target
  # Not local: the EXIT trap runs after this function has returned.
  _jd_call=
  if [ ! -e "$list" ]; then
    printf 'jd: there is no active list (%s); make one with: jd --scan\n' "$(_jd_shown "$list")" >&2
    return 1
  fi
  if [ ! -f "$list" ] || [ ! -r "$list" ]; then
    printf 'jd: the active list %s cannot be read\n' "$(_jd_shown "$list")" >&2
    return 1
  fi
  if [ ! -s "$list" ]; then
    printf 'jd: the active list %s is empty; make it with: jd --scan\n' "$(_jd_shown "$list")" >&2
    return 1
  fi

  trap _jd_cleanup EXIT
  trap '_jd_cleanup; _jd_raise INT 130' INT
  trap '_jd_cleanup; _jd_raise HUP 129' HUP
  trap '_jd_cleanup; _jd_raise TERM 143' TERM
  while [ -z "$_jd_call" ]; do
    try="$_jd_dir/jd.$$.$RANDOM$RANDOM"
    if command mkdir -m 700 -- "$try" 2> /dev/null; then
      _jd_call=$try
    elif [ ! -e "$try" ] || [ "$n" -gt 8 ]; then
      printf 'jd: cannot make a directory in %s\n' "$(_jd_shown "$_jd_dir")" >&2
      return 1
    fi
    n=$((n + 1))
  done
  command ln -s -- "$list" "$_jd_call/Quor\$5.00" || return 1

  # Both spellings: the programs take a variable spelt `temp` over `TEMP`.
  temp=$_jd_call TEMP=$_jd_call command "${DIRPICK_BIN:-dirpick}" "$@" >&3
  picked=$?
  if [ ! -e "$_jd_call/Quor\$5.bat" ] && [ ! -L "$_jd_call/Quor\$5.bat" ]; then
    [ "$picked" = 0 ] && return 1
    return "$picked"
  fi
  target=$(_jd_target "$_jd_call/Quor\$5.bat") || return 1
  printf '%s' "$target"
}

# Tells why cd refused the directory $1.
_jd_refused() {
  local why='cd refused it'
  if [ ! -e "$1" ]; then
    why='it no longer exists'
  elif [ ! -d "$1" ]; then
    why='it is not a directory'
  elif [ ! -x "$1" ]; then
    why='permission denied'
  fi
  printf 'jd: cannot change to %s: %s\n' "$(_jd_shown "$1")" "$why" >&2
}

jd() {
  local _jd_to _jd_rc
  { _jd_to=$(_jd_pick "$@"); } 3>&1
  _jd_rc=$?
  [ -n "$_jd_to" ] || return "$_jd_rc"
  if cd -- "$_jd_to" 2> /dev/null; then
    return 0
  fi
  _jd_refused "$_jd_to"
  return 1
}
