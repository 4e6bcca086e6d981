# jd: jump to a directory picked from the active list, in bash or zsh.
#
# Install: add to ~/.bashrc or ~/.zshrc
#   . /path/to/dirpick.sh
# then `jd WORDS` runs the picker with WORDS and changes this shell's directory to the one
# picked. The picker is found on PATH, or named by DIRPICK_BIN.
#
# The picker and its list tools keep their files in $TEMP. When TEMP is not set, this file
# sets it to a private directory, ${TMPDIR:-/tmp}/dirpick-UID (mode 700), and exports it; the
# active list is then made with
#   find ~ -type d > "$TEMP/Quor\$5.00"
#
# The jump script is read, never run: only its `cd "PATH"` line is taken, `%%` read as `%`
# the way the Windows command prompt reads it and `""` as `"` (the picker doubles a quote so
# that it never ends the quoted path), so no character of a path can become a command. A
# script that is not a regular file of the user's own is refused. The script is deleted
# before and after each run, so Escape or no match never jumps to an older choice.

# Sets and exports TEMP when it is unset or empty; fails when the private directory is not
# a directory of the user's own that only the user can enter.
_jd_temp() {
  [ -n "${TEMP:-}" ] && return 0
  local dir
  dir="${TMPDIR:-/tmp}"
  dir="${dir%/}/dirpick-$(id -u)"
  if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
    mkdir -m 700 -- "$dir" 2> /dev/null
  fi
  if [ -L "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ]; then
    printf 'jd: %s is not a directory of your own\n' "$dir" >&2
    return 1
  fi
  chmod 700 -- "$dir" || return 1
  TEMP=$dir
  export TEMP
}

_jd_temp

jd() {
  _jd_temp || return 1
  local script line dir rest before picked
  script="${TEMP%/}/Quor\$5.bat"

  # A script left from before must never be taken for this run's choice.
  if [ -e "$script" ] || [ -L "$script" ]; then
    rm -f -- "$script" || return 1
  fi

  command "${DIRPICK_BIN:-dirpick}" "$@"
  picked=$?

  [ -e "$script" ] || [ -L "$script" ] || return "$picked"
  if [ -L "$script" ] || [ ! -f "$script" ] || [ ! -O "$script" ]; then
    printf 'jd: ignoring %s: not a file of your own\n' "$script" >&2
    return 1
  fi
  line=
  {
    IFS= read -r rest
    IFS= read -r line
  } < "$script"
  rm -f -- "$script"

  line=${line%"$(printf '\r')"}
  case $line in
    'cd "'*'"') ;;
    *) return 1 ;;
  esac
  line=${line#'cd "'}
  line=${line%'"'}

  # The first pair, %% or "", becomes its one character, and so on to the end.
  dir=
  while :; do
    before=${line%%'%%'*}
    case $before in
      *'""'*) before=${line%%'""'*} ;;
    esac
    if [ "$before" = "$line" ]; then
      dir=$dir$line
      break
    fi
    rest=${line#"$before"}
    dir=$dir$before${rest%"${rest#?}"}
    line=${rest#??}
  done

  # A relative path is taken from here, never from CDPATH, and never read as an option
  # or a directory stack entry.
  case $dir in
    /*) ;;
    *) dir=./$dir ;;
  esac
  cd -- "$dir"
}
