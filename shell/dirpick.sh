# jd: change to a directory picked by a part of its name, in bash or zsh.
#
# Install: add to ~/.bashrc or ~/.zshrc (the test keeps the line harmless once the package
# is removed)
#   [ -r /usr/share/dirpick/dirpick.sh ] && . /usr/share/dirpick/dirpick.sh
# then `jd WORDS` changes this shell's directory to the best match, or to the one picked in
# a menu; `jd --help` tells the rest.
#
# A call runs one program: dirpick in the daily mode (DIRPICK_DAILY=1, set for that command
# only), which draws its menu on the terminal and hands the path chosen back on file
# descriptor 3; or, with the shell variable JD_MODE=classic, `jdtool --classic`, which does
# the file work of the classic picker and hands the path back the same way. The function
# itself uses shell built-ins only: it never runs a path as a command and exports nothing.
#
# Settings (shell variables, never exported; passed to the call that needs them):
#   JD_MODE=classic     the classic picker: list order, no narrowing, no record
#   JD_RECORD=0         do not record the directories this shell enters
#   JD_REFRESH_HOURS=N  the list's age in hours that starts a background refresh after a
#                       call (default 24; 0 never)
#   JD_KEY=SEQ          the key that opens jd's menu at the prompt, in the notation of bind
#                       (bash) and bindkey (zsh); default '\ej', Alt+J; empty: no key. Read
#                       when this file is loaded: set it before.
#
# The key (interactive shells only; the emacs keymap and vi's insert keymap): the daily
# menu (DIRPICK_DAILY=menu) opens at once on the directories you go to, narrowing as you
# type; Enter changes to the chosen one, Escape and Ctrl+C leave the directory and the
# line typed so far as they were.
#
# Recording: every directory the shell enters (cd, pushd, jd, any way) is recorded with
# `jdtool --record DIR`, started in the background by the prompt hook (bash) or the chpwd
# hook (zsh) when the directory changed; a prompt in the same directory starts nothing.
#
# Status: 0 changed directory (or printed what was asked), 1 no jump (no match, Escape, a
# refused directory), 2 a bad option, 130 Ctrl+C, 128+N the picker ended by signal N.

# Set by the functions below; made here so that zsh's warn_create_global has nothing to say.
_jd_recorded=
_jd_key_line= _jd_key_point=0

# jd's help, spelt once for every shell by jdtool.
_jd_usage() {
  command jdtool --usage
}

# Prints a path for a message, each control byte shown as ?.
_jd_shown() {
  local LC_ALL=C
  printf '%s' "${1//[[:cntrl:]]/?}"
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

# Changes to $1 (taken as a path, never from CDPATH), or says why not: status 1.
_jd_cd() {
  case $1 in
    /*) builtin cd -- "$1" 2> /dev/null && return 0 ;;
    *) builtin cd -- "./$1" 2> /dev/null && return 0 ;;
  esac
  _jd_refused "$1"
  return 1
}

# When the default directory of the files has no list yet (the first call): says so and,
# at a terminal, offers the scan of the home directory. Status 0 when there is a list now.
# A TEMP that is set is the user's choice: the programs tell what is wrong with it.
_jd_first_scan() {
  [ -z "${TEMP-}" ] || return 0
  local list="${XDG_STATE_HOME:-$HOME/.local/state}/dirpick/Quor\$5.00" answer=
  if [ -e "$list" ] || [ -L "$list" ]; then
    return 0
  fi
  printf 'jd: there is no list of directories yet (%s)\n' "$(_jd_shown "$list")" >&2
  if [ -t 0 ] && [ -t 2 ]; then
    printf 'jd: scan your home directory now? [Y/n] ' >&2
    IFS= read -r answer || answer=n
    case $answer in
      '' | [Yy]*)
        TEMP=${TEMP-} command jdtool --scan
        return
        ;;
    esac
  fi
  printf 'jd: make one with: jd --scan\n' >&2
  return 1
}

# One pick, DIRPICK_DAILY=$1 with the words that follow: the picker (or, for the action 1
# with JD_MODE=classic, jdtool --classic) draws on the terminal (descriptor 4 here) and gives
# the path on descriptor 3, the capture; then the cd.
_jd_pick() {
  local _jd_action=$1 _jd_dest= _jd_rc
  shift
  if [ -n "${ZSH_VERSION-}" ]; then
    # Ctrl+C that reaches zsh (the classic picker's) ends the call with 130, not zsh's 2;
    # the trap is this call's only.
    setopt local_options local_traps
    trap 'return 130' INT
  fi
  if [ "${JD_MODE-}" = classic ] && [ "$_jd_action" = 1 ]; then
    { _jd_dest=$(TEMP=${TEMP-} command jdtool --classic "$@" 3>&1 >&4); } 4>&1
  else
    { _jd_dest=$(TEMP=${TEMP-} DIRPICK_DAILY=$_jd_action \
      DIRPICK_REFRESH_HOURS=${JD_REFRESH_HOURS:-24} command dirpick "$@" 3>&1 >&4); } 4>&1
  fi
  _jd_rc=$?
  if [ "$_jd_rc" -gt 128 ] && [ -t 1 ]; then
    printf '\033[?25h' # a picker killed outright leaves the cursor hidden
  fi
  [ "$_jd_rc" = 0 ] || return "$_jd_rc"
  [ -n "$_jd_dest" ] || return 1
  _jd_cd "$_jd_dest"
}

# One jump of `jd WORDS`: the offer of a first scan, then the pick.
_jd_jump() {
  _jd_first_scan || return 1
  _jd_pick 1 "$@"
}

jd() {
  case ${1-} in
    -h | --help)
      _jd_usage
      return 0
      ;;
    --version)
      local _jd_v
      _jd_v=$(command jdtool --version) || return
      printf 'jd %s\n' "${_jd_v#jdtool }"
      return 0
      ;;
    --print)
      shift
      TEMP=${TEMP-} DIRPICK_DAILY=print command dirpick "$@" 3>&-
      return
      ;;
    --scan | --status)
      TEMP=${TEMP-} command jdtool "$@"
      return
      ;;
    --forget)
      shift
      [ "$#" -gt 0 ] || set -- "$PWD"
      TEMP=${TEMP-} command jdtool --forget "$@"
      return
      ;;
    -)
      if [ "$#" = 1 ]; then
        if [ -z "${OLDPWD-}" ]; then
          printf 'jd: there is no previous directory\n' >&2
          return 1
        fi
        _jd_cd "$OLDPWD"
        return
      fi
      ;;
    --)
      shift
      _jd_jump "$@"
      return
      ;;
    -?*)
      printf 'jd: unknown option %s (jd --help lists them)\n' "$(_jd_shown "$1")" >&2
      return 2
      ;;
    . | .. | /* | ~ | ~/* | */*)
      if [ "$#" = 1 ]; then
        local _jd_path=$1
        case $_jd_path in
          '~' | '~/'*) _jd_path=$HOME${_jd_path#\~} ;;
        esac
        if [ -d "$_jd_path" ]; then
          _jd_cd "$_jd_path"
          return
        fi
      fi
      ;;
  esac
  if [ -z "$*" ] && [ "${JD_MODE-}" = classic ]; then
    _jd_usage >&2
    return 2
  fi
  _jd_jump "$@"
}

# Records the directory when it is not the one recorded last: one process, in the
# background, nothing printed. Keeps the status the prompt shows.
_jd_record() {
  local rc=$?
  if [ "$PWD" != "$_jd_recorded" ] && [ "${JD_RECORD-1}" != 0 ]; then
    _jd_recorded=$PWD
    (TEMP=${TEMP-} command jdtool --record "$PWD" > /dev/null 2>&1 &)
  fi
  return "$rc"
}

if [ -n "${ZSH_VERSION-}" ]; then
  typeset -ga chpwd_functions
  chpwd_functions=(${chpwd_functions:#_jd_record} _jd_record)

  # The names hold the word anywhere, its letters in either case (as jdtool matches): so
  # zsh keeps the word, inserts what all the names share around it, and lists the names
  # when there is nothing more to insert; a second Tab steps through them.
  _jd_zsh_match='m:{a-z}={A-Z} l:|=* r:|=*'
  _jd_complete_zsh() {
    local -a names
    names=("${(@f)$(TEMP=${TEMP-} command jdtool --complete "${words[CURRENT]}" 2> /dev/null)}")
    compadd -V jd -M "$_jd_zsh_match" -- "${names[@]}"
  }
  _jd_compctl() {
    reply=("${(@f)$(TEMP=${TEMP-} command jdtool --complete "$1$2" 2> /dev/null)}")
  }
  if (( ${+functions[compdef]} )); then
    compdef _jd_complete_zsh jd
  else
    compctl -V jd -M "$_jd_zsh_match" -K _jd_compctl jd
  fi

  # The key's widget: the menu with the terminal as its input; after a change of directory
  # (the chpwd hook has recorded it) the precmd hooks, so that what they keep for the
  # prompt follows, then the prompt drawn again; the line typed so far stays in the buffer.
  _jd_key_zle() {
    local _jd_hook _jd_from=$PWD
    _jd_pick menu < /dev/tty
    if [ "$PWD" != "$_jd_from" ]; then
      for _jd_hook in precmd "${precmd_functions[@]}"; do
        (( ${+functions[$_jd_hook]} )) && "$_jd_hook"
      done
    fi
    zle reset-prompt
  }
  if [[ -o interactive && -n ${JD_KEY-'\ej'} ]]; then
    zle -N _jd_key_zle
    bindkey -M emacs "${JD_KEY-\ej}" _jd_key_zle
    bindkey -M viins "${JD_KEY-\ej}" _jd_key_zle
  fi
else
  case ";${PROMPT_COMMAND-};" in
    *";_jd_record;"*) ;;
    *) PROMPT_COMMAND="_jd_record${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
  esac

  _jd_complete_bash() {
    local word=${COMP_WORDS[COMP_CWORD]} name
    COMPREPLY=()
    while IFS= read -r name; do
      printf -v name '%q' "$name"
      COMPREPLY+=("$name")
    done < <(TEMP=${TEMP-} command jdtool --complete "$word" 2> /dev/null)
  }
  complete -o nosort -F _jd_complete_bash jd

  # The key runs three steps, bound to sequences of jd's own in the emacs and vi-insert
  # keymaps: _jd_key_pick (bind -x) keeps the line and opens the menu; after a change of
  # directory it empties the line and makes the second step accept it, so that the prompt
  # hook records the directory and the prompt shows it (an empty line leaves no history
  # and keeps $?), else the second step only redraws; the third, at the prompt that
  # follows, puts the line back where the cursor was.
  _jd_key_pick() {
    _jd_key_line=$READLINE_LINE _jd_key_point=$READLINE_POINT
    if _jd_pick menu; then
      READLINE_LINE=
      bind '"\C-x\C-_ja": accept-line'
    else
      bind '"\C-x\C-_ja": redraw-current-line'
    fi
  }
  _jd_key_restore() {
    READLINE_LINE=$_jd_key_line READLINE_POINT=$_jd_key_point
  }
  if [[ $- == *i* && (-o emacs || -o vi) && -n ${JD_KEY-'\ej'} ]]; then
    for _jd_keymap in emacs vi-insert; do
      bind -m "$_jd_keymap" -x '"\C-x\C-_jp": _jd_key_pick'
      bind -m "$_jd_keymap" '"\C-x\C-_ja": redraw-current-line'
      bind -m "$_jd_keymap" -x '"\C-x\C-_jr": _jd_key_restore'
      bind -m "$_jd_keymap" "\"${JD_KEY-\ej}\": \"\\C-x\\C-_jp\\C-x\\C-_ja\\C-x\\C-_jr\""
    done
    unset _jd_keymap
  fi
fi
