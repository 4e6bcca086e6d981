#!/usr/bin/env python3
"""The jd function of shell/dirpick.sh in real interactive bash and zsh shells, and the one of
shell/jd.fish in fish, under tmux.

Each shell sources the function, then runs `jd TERM` against an active list of real
directories; what counts is the directory the shell itself is in afterwards (written by
`pwd` to a result file) and that no jump script is left behind.
"""

import os
import re
import shutil
import sys
import tempfile
import time

from e2e_support import PICKER, SCRIPT, SOURCE_DIR, Suite, Tmux, fail, main, wait_for, write_list
from jd_support import MODES, base_env

WRAPPER = os.path.join(SOURCE_DIR, "shell", "dirpick.sh")
FISH_WRAPPER = os.path.join(SOURCE_DIR, "shell", "jd.fish")

# Last components of the directories that a single match must reach, each found by its
# plain "caseNN" part.
ODD_NAMES = [
    b"case01 with  blanks",
    b"case02\twith tab",
    b"case03 trailing ",
    b"-case04 leading dash",
    b"case05 100% %HOME% %%",
    b"case06 $HOME ${x} $(touch pwned)",
    b"case07 `touch pwned`",
    b"case08 it's \"quoted\"",
    b"case09 caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xff",
    b"case10 a;b&&c|d>e *?[x]",
]
MENU_NAMES = [b"multi1", b"multi2", b"multi3"]

DOWN, ENTER, ESCAPE = "Down", "Enter", "Escape"


def run_shell(shell, root, command, env, temp, tree, load=f". '{WRAPPER}'"):
    """Runs every case in one shell in both modes; temp is the directory of the files the
    function will use, load the command that defines jd."""
    for mode in MODES:
        run_mode(shell, mode, root, command, env, temp, tree, load)


def run_mode(shell, mode, root, command, env, temp, tree, load):
    server = Tmux(root, f"tmux-{shell}-{mode}")
    pane = server.session(["env", "-i", *[f"{k}={v}" for k, v in env.items()], *command], 200, 30,
                          name=shell)
    result = os.path.join(root, shell + ".result")
    start = os.path.join(root, "start")
    ready = os.path.join(root, shell + ".ready")
    try:
        if os.path.exists(ready):
            os.remove(ready)
        assign = "set -g JD_MODE classic; set -g JD_RECORD 0" if shell == "fish" else "JD_MODE=classic JD_RECORD=0"
        if mode == "daily":
            assign = "set -g JD_RECORD 0" if shell == "fish" else "JD_RECORD=0"
        pane.type(f"{load}; {assign}; echo > '{ready}'")
        if not wait_for(lambda: os.path.exists(ready)):
            fail(f"{shell}: the wrapper was not sourced; screen:\n{pane.capture()}")
            return

        def jump(case, words, expected, menu_keys=None, prefix="", planted=False):
            case = f"({mode}) {case}"
            if os.path.exists(result):
                os.remove(result)
            clear = "clear; " if menu_keys is not None else ""
            pane.type(f"{clear}cd '{start}'; {prefix}jd {words}; pwd > '{result}'")
            if menu_keys is not None:
                if not wait_for(lambda: "multi3" in pane.capture().rsplit("jd multi", 1)[-1]):
                    fail(f"{shell} {case}: no menu; screen:\n{pane.capture()}")
                    pane.keys("C-c")
                else:
                    time.sleep(0.3)  # the menu is listed; let it settle into waiting for keys
                    for key in menu_keys:
                        pane.keys(key)
            if not wait_for(lambda: os.path.exists(result) and open(result, "rb").read().endswith(b"\n")):
                fail(f"{shell} {case}: no result; screen:\n{pane.capture()}")
                return
            with open(result, "rb") as f:
                landed = f.read()[:-1]
            if landed != expected:
                fail(f"{shell} {case}: in {landed!r}, expected {expected!r}")
            if not planted and os.path.lexists(os.path.join(temp, SCRIPT)):
                fail(f"{shell} {case}: a jump script remains")

        for name in ODD_NAMES:
            jump(repr(name), re.search(rb"case\d\d", name).group().decode(), os.path.join(tree, name))
        jump("no match", "zzz_nothing", os.fsencode(start))
        jump("menu, Down Down Enter", "multi", os.path.join(tree, b"multi3"), (DOWN, DOWN, ENTER))
        jump("menu, Escape", "multi", os.fsencode(start), (ESCAPE,))
        # Ctrl+Z does nothing in the menu: a stopped picker would lose the jump.
        jump("menu, Ctrl+Z Down Enter", "multi", os.path.join(tree, b"multi2"), ("C-z", DOWN, ENTER))

    finally:
        server.close()


def test_jumps_in_every_shell():
    with tempfile.TemporaryDirectory(prefix="wrapper_test.") as root:
        tree = os.path.join(os.fsencode(root), b"tree")
        for name in ODD_NAMES + MENU_NAMES:
            os.makedirs(os.path.join(tree, name))
        os.makedirs(os.path.join(root, "start"))
        base = {k: v for k, v in base_env(root).items() if k not in ("PS1", "fish_greeting")}
        paths = [os.path.join(tree, n) for n in ODD_NAMES + MENU_NAMES]

        # bash: TEMP set (with a blank in it), the picker found on PATH.
        bash_temp = os.path.join(root, "bash temp")
        os.makedirs(bash_temp)
        write_list(bash_temp, paths, ending=b"\n")
        bash_env = dict(base, TEMP=bash_temp, PS1="$ ")
        run_shell("bash", root, ["bash", "--norc", "--noprofile", "-i"], bash_env, bash_temp,
                  tree)

        # zsh: TEMP unset, so the default under XDG_STATE_HOME.
        if shutil.which("zsh") is None:
            print("zsh is missing: zsh cases skipped")
        else:
            state = os.path.join(root, "state")
            zsh_temp = os.path.join(state, "dirpick")
            os.makedirs(zsh_temp, mode=0o700)
            os.chmod(state, 0o700)
            write_list(zsh_temp, paths, ending=b"\n")
            zsh_env = dict(base, XDG_STATE_HOME=state, PS1="%% ")
            run_shell("zsh", root, ["zsh", "-f", "-i"], zsh_env, zsh_temp, tree)

        # fish: TEMP exported.
        if shutil.which("fish") is None:
            print("fish is missing: fish cases skipped")
        else:
            fish_temp = os.path.join(root, "fish temp")
            os.makedirs(fish_temp, mode=0o700)
            write_list(fish_temp, paths)
            fish_env = dict(base, TEMP=fish_temp, fish_greeting="")
            run_shell("fish", root, ["fish", "--no-config", "-i"], fish_env, fish_temp, tree,
                      load=f"source '{FISH_WRAPPER}'")

        for where in (os.path.join(root, "start"), root):
            if os.path.exists(os.path.join(where, "pwned")):
                fail("a path became a command")


class WrapperTest(Suite):
    tools = ("tmux",)
    programs = (PICKER,)
    cases = (test_jumps_in_every_shell,)


if __name__ == "__main__":
    sys.exit(main())
