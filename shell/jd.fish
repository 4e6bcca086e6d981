# jd: jump to a directory picked from the active list, in fish.
#
# Install: put this file in ~/.config/fish/functions/ (or a vendor_functions.d directory)
# beside nothing else, or `source` it from ~/.config/fish/config.fish; it needs dirpick.sh
# in its own directory or in ../../dirpick/ (the layout of an install: share/dirpick/ and
# share/fish/vendor_functions.d/). `jd --help` tells the rest.
#
# The call itself, as in bash and zsh, is the one of dirpick.sh, run by bash: the checks
# of TEMP and of the active list, a directory of its own for each call (removed afterwards,
# also after Ctrl+C), the picker, and the reading of its jump script, which is never run.
# This function passes it the fish variables it reads (TEMP, TMPDIR, DIRPICK_BIN, exported
# or not) and changes fish's directory to the one it prints. TEMP is never set here.

function jd --description 'Change to a directory picked from the active list'
    set -l here (realpath -- (functions --details jd) | string replace -r '/[^/]*$' '')
    set -l core
    for candidate in $here/dirpick.sh $here/../../dirpick/dirpick.sh
        if test -f $candidate
            set core $candidate
            break
        end
    end
    if test -z "$core"
        printf 'jd: dirpick.sh is not beside %s\n' $here >&2
        return 1
    end

    set -l vars
    for name in TEMP TMPDIR DIRPICK_BIN
        set -q $name; and set -a vars "$name=$$name"
    end
    set -l to
    # The programs write to descriptor 3, this function's output; the directory comes
    # through the pipe. Ctrl+C cuts the block short before st is set: status 130 then.
    # Ctrl+Z is ignored, as in bash and zsh: a stopped call would hold fish in `read`
    # with nothing that could continue it.
    set -l st 130
    begin
        env -u BASH_ENV $vars bash --norc --noprofile -c 'trap "" TSTP; . "$0" && _jd_pick "$@"' $core $argv \
            | read -z to
        set st $pipestatus[1]
    end 3>&1
    test -n "$to"; or return $st

    if cd $to 2>/dev/null
        return 0
    end
    set -l why 'cd refused it'
    if not test -e $to
        set why 'it no longer exists'
    else if not test -d $to
        set why 'it is not a directory'
    else if not test -x $to
        set why 'permission denied'
    end
    printf 'jd: cannot change to %s: %s\n' (string replace -ra '[[:cntrl:]]' '?' -- $to) $why >&2
    return 1
end
