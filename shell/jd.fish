# jd: change to a directory picked by a part of its name, in fish.
#
# Install: the package puts this file in fish's vendor_functions.d, where fish finds it by
# itself, and jd_conf.fish in vendor_conf.d, which loads it when an interactive fish starts;
# else `source` it from config.fish. Loading it sets up the record of the directories fish
# enters and jd's completion. `jd --help` tells the rest.
#
# The same calls as the jd of bash and zsh (shell/dirpick.sh), in fish built-ins: a call runs
# one program, dirpick in the daily mode (DIRPICK_DAILY=1 for that command only) or, with
# JD_MODE=classic, `jdtool --classic`; it draws on the terminal and hands the path chosen
# back on descriptor 3. Settings are variables of fish's (never exported): JD_MODE=classic,
# JD_RECORD=0 (no record of the directories entered), JD_REFRESH_HOURS (default 24; 0 never),
# JD_KEY (the key that opens jd's menu at the prompt, as fish's bind takes it; default \ej,
# Alt+J; empty: no key; read at the first prompt, so config.fish may set it).

function __jd_shown
    string replace -ra '[[:cntrl:]]' '?' -- $argv[1]
end

function __jd_cd
    set -l to $argv[1]
    string match -q -- '/*' $to; or set to ./$to
    cd $to 2>/dev/null; and return 0
    set -l why 'cd refused it'
    if not test -e $to
        set why 'it no longer exists'
    else if not test -d $to
        set why 'it is not a directory'
    else if not test -x $to
        set why 'permission denied'
    end
    printf 'jd: cannot change to %s: %s\n' (__jd_shown $argv[1]) $why >&2
    return 1
end

# jd's help, spelt once for every shell by jdtool.
function __jd_usage
    command jdtool --usage
end

function __jd_first_scan
    # Only the default directory of the files: a TEMP that is set is the user's choice.
    test -z "$TEMP"; or return 0
    set -l dir $XDG_STATE_HOME
    test -n "$dir"; or set dir $HOME/.local/state
    set -l list "$dir/dirpick/Quor\$5.00"
    test -e $list; or test -L $list; and return 0
    printf 'jd: there is no list of directories yet (%s)\n' (__jd_shown $list) >&2
    if isatty stdin; and isatty stderr
        read -l -P 'jd: scan your home directory now? [Y/n] ' answer; or set answer n
        if string match -qr '^([Yy].*)?$' -- $answer
            TEMP=$TEMP command jdtool --scan
            return
        end
    end
    printf 'jd: make one with: jd --scan\n' >&2
    return 1
end

# One pick, DIRPICK_DAILY=$argv[1] with the words that follow (for the action 1 with
# JD_MODE=classic, jdtool --classic), then the cd.
function __jd_pick
    set -l action $argv[1]
    set -e argv[1]
    set -l dest
    # Ctrl+C that ends the block before st is set leaves 130.
    set -l st 130
    set -l hours 24
    set -q JD_REFRESH_HOURS[1]; and test -n "$JD_REFRESH_HOURS"; and set hours $JD_REFRESH_HOURS
    begin
        if test "$JD_MODE" = classic; and test $action = 1
            TEMP=$TEMP command jdtool --classic $argv 3>&1 >&4 | read -z dest
        else
            TEMP=$TEMP DIRPICK_DAILY=$action DIRPICK_REFRESH_HOURS=$hours \
                command dirpick $argv 3>&1 >&4 | read -z dest
        end
        set st $pipestatus[1]
    end 4>&1
    if test "$st" -gt 128; and isatty stdout
        printf '\e[?25h' # a picker killed outright leaves the cursor hidden
    end
    test "$st" = 0; or return $st
    set dest (string replace -r '\n$' '' -- $dest | string collect)
    test -n "$dest"; or return 1
    __jd_cd $dest
end

# One jump of `jd WORDS`: the offer of a first scan, then the pick.
function __jd_jump
    __jd_first_scan; or return 1
    __jd_pick 1 $argv
end

function jd --description 'Change to a directory picked by a part of its name'
    switch "$argv[1]"
        case -h --help
            __jd_usage
            return 0
        case --version
            set -l v (command jdtool --version); or return
            printf 'jd %s\n' (string replace 'jdtool ' '' -- $v)
            return 0
        case --print
            TEMP=$TEMP DIRPICK_DAILY=print command dirpick $argv[2..-1] 3>&-
            return
        case --scan --status
            TEMP=$TEMP command jdtool $argv
            return
        case --forget
            set -l paths $argv[2..-1]
            set -q paths[1]; or set paths $PWD
            TEMP=$TEMP command jdtool --forget $paths
            return
        case -
            if test (count $argv) = 1
                if not set -q dirprev[1]
                    printf 'jd: there is no previous directory\n' >&2
                    return 1
                end
                cd -
                return
            end
        case --
            __jd_jump $argv[2..-1]
            return
        case '-?*'
            printf 'jd: unknown option %s (jd --help lists them)\n' (__jd_shown $argv[1]) >&2
            return 2
        case . .. '/*' '~' '~/*' '*/*'
            if test (count $argv) = 1
                set -l to (string replace -r -- '^~' $HOME $argv[1])
                if test -d $to
                    __jd_cd $to
                    return
                end
            end
    end
    if test -z "$argv"; and test "$JD_MODE" = classic
        __jd_usage >&2
        return 2
    end
    __jd_jump $argv
end

# Records each directory fish enters: one process in the background, nothing printed.
function __jd_record --on-variable PWD
    test "$JD_RECORD" = 0; and return
    TEMP=$TEMP command jdtool --record $PWD >/dev/null 2>&1 &
    disown 2>/dev/null
end

complete -c jd -e
complete -c jd -f -k -a '(TEMP=$TEMP command jdtool --complete (commandline -ct) 2>/dev/null)'

# The key: the daily menu (DIRPICK_DAILY=menu) at once, narrowing as you type; Enter changes
# to the chosen directory (recorded on the change of PWD), Escape and Ctrl+C leave the
# directory and the command line as they were. Bound in the default bindings' mode (vi's
# normal mode) and in vi's insert mode.
function __jd_key
    __jd_pick menu </dev/tty
    commandline -f repaint
end

if status is-interactive
    function __jd_bind_key --on-event fish_prompt
        functions -e __jd_bind_key
        set -l key \ej
        set -q JD_KEY; and set key $JD_KEY
        test -n "$key"; or return
        bind $key __jd_key
        bind -M insert $key __jd_key
    end
end
