#!/usr/bin/env python3
"""The jd of every day, in interactive bash, zsh and fish under tmux: the record of the
directories the shell enters, completion, the ways out of the menu, the first call's offer
of a scan, and a directory found after one visit.

- The hook: with a jdtool first on PATH that logs each run, prompts in the same directory
  start nothing; cd, pushd and jd each record the new directory once; JD_RECORD=0 records
  nothing.
- Completion: Tab after `jd ` offers the list's names for the word typed.
- Ctrl+C in the menu: status 130 in each shell and mode, no per-call directory left; Ctrl+\\
  leaves nothing either.
- The first call with no list (TEMP unset, no files of jd's under HOME yet) asks whether to
  scan the home directory; Enter runs the scan and the jump to a directory below HOME goes on.
- A directory made after the scan and entered once with cd is found by jd.
- The key (Alt+J), with half a command line typed and nothing recorded yet: the menu opens
  on an empty page, typing narrows it, Enter changes the shell's directory (recorded, and the
  line typed before, run next, says so); Escape leaves the directory and the line as they
  were; in vi's insert mode too; JD_KEY empty before the wrapper is loaded binds no key.
"""

import itertools
import os
import signal
import sys
import tempfile
import time

from e2e_support import PICKER, VISITS, Suite, Tmux, check, fail, main, wait_for, write_list
from jd_support import MODES, ShellPane, available_shells, base_env, left_behind, read_bytes

NAMES = [b"onecase", b"menucase1", b"menucase2", b"hookone", b"hooktwo"]


def make_tree(root):
    tree = os.path.join(root, "tree")
    for name in NAMES:
        os.makedirs(os.path.join(tree, os.fsdecode(name)))
    temp = os.path.join(root, "temp")
    os.makedirs(temp, mode=0o700)
    write_list(temp, [os.path.join(os.fsencode(tree), n) for n in NAMES])
    start = os.path.join(root, "start")
    os.makedirs(start)
    return tree, temp, start


def counting_jdtool(root, env, shell):
    """A jdtool first on PATH that logs its arguments, one run a line, then runs the one
    found after it on PATH."""
    directory = os.path.join(root, "counting-" + shell)
    os.makedirs(directory)
    log = os.path.join(directory, "runs")
    rest = env["PATH"]
    with open(os.path.join(directory, "jdtool"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{log}'\n"
                f"PATH='{rest}' exec jdtool \"$@\"\n")
    os.chmod(os.path.join(directory, "jdtool"), 0o755)
    return dict(env, PATH=directory + ":" + rest), log


def records(log):
    try:
        with open(log) as f:
            return [l.split(" ", 1)[1] for l in f.read().splitlines() if l.startswith("--record ")]
    except FileNotFoundError:
        return []


def check_hook(server, shell, root, tree, temp, start, env):
    env, log = counting_jdtool(root, env, shell)
    sh = ShellPane(server, shell, root, env, record=True)
    if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
        return
    sh.set_var("TEMP", temp)
    sh.command(f"cd '{start}'")
    time.sleep(0.5)
    before = records(log)
    for _ in range(3):
        sh.command("true")
    time.sleep(0.5)
    check(records(log) == before, f"{shell}: prompts in the same directory ran jdtool: {records(log)[len(before):]}")
    steps = [("cd", f"cd '{tree}/hookone'", f"{tree}/hookone"),
             ("pushd", f"pushd '{tree}/hooktwo' > /dev/null", f"{tree}/hooktwo"),
             ("jd", "jd onecase", f"{tree}/onecase")]
    for name, line, expected in steps:
        count = len(records(log))
        sh.command(line)
        wait_for(lambda: len(records(log)) > count, seconds=5)
        time.sleep(0.3)
        check(records(log)[count:] == [expected], f"{shell}: {name} recorded {records(log)[count:]}")
    sh.set_var("JD_RECORD", "0")
    count = len(records(log))
    sh.command(f"cd '{start}'")
    time.sleep(0.5)
    check(records(log)[count:] == [], f"{shell}: JD_RECORD=0 still recorded {records(log)[count:]}")
    sh.pane.close()


def check_completion(server, shell, root, temp, env):
    sh = ShellPane(server, shell, root, env)
    if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
        return
    sh.set_var("TEMP", temp)
    sh.command("clear")
    sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", "jd onec")
    sh.pane.keys("Tab")
    shown = wait_for(lambda: "jd onecase" in sh.pane.capture(), seconds=5)
    check(shown, f"{shell}: Tab did not complete onecase; screen:\n{sh.pane.capture()}")
    sh.pane.keys("C-u" if shell != "fish" else "C-c")
    # Several names hold the word, with nothing more in common: the word stays as typed and
    # the names are listed (bash lists them at the second Tab).
    sh.command("clear")
    sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", "jd case")
    sh.pane.keys("Tab")
    if shell == "bash":
        time.sleep(0.5)
        sh.pane.keys("Tab")
    listed = wait_for(lambda: all(n in sh.pane.capture() for n in ("onecase", "menucase1", "menucase2")),
                      seconds=5)
    line = sh.pane.capture().splitlines()[0] if sh.pane.capture() else ""
    check(listed and line.rstrip().endswith("jd case"),
          f"{shell}: Tab on a word of several names did not list them and keep the word; screen:\n"
          f"{sh.pane.capture()}")
    sh.pane.keys("C-u" if shell != "fish" else "C-c")
    sh.pane.close()


def finish_after_key(sh, line_rc, line_pwd):
    """After a key that may abort the shell's line (a signal): the status and directory
    from the line, or from a line typed next."""
    if not wait_for(lambda: os.path.exists(line_pwd), seconds=5):
        sh.pane.type(f"echo {sh.status_var} > '{line_rc}'; pwd > '{line_pwd}'")
        wait_for(lambda: os.path.exists(line_pwd), seconds=10)
    try:
        with open(line_rc) as f:
            return int(f.read().strip() or -1)
    except (FileNotFoundError, ValueError):
        return None


def open_menu(sh, case, start):
    """Types `jd menucase` (its status and the directory afterwards going to the files rc and
    pwd) and waits for the menu. Gives (rc, pwd), or (None, None) when no menu came."""
    rc, pwd = os.path.join(sh.files, "rc"), os.path.join(sh.files, "pwd")
    for path in (rc, pwd):
        if os.path.exists(path):
            os.remove(path)
    sh.pane.type(f"clear; cd '{start}'; jd menucase; echo {sh.status_var} > '{rc}'; pwd > '{pwd}'")
    if not wait_for(lambda: "menucase2" in sh.pane.capture()):
        fail(f"{case}: no menu; screen:\n{sh.pane.capture()}")
        return None, None
    return rc, pwd


def check_ways_out(server, shell, mode, root, temp, start, env):
    sh = ShellPane(server, shell, root, env, mode=mode)
    if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
        return
    sh.set_var("TEMP", temp)
    case = f"{shell} ({mode})"
    for key, name in (("C-c", "Ctrl+C"), ("C-\\", "Ctrl+\\")):
        rc, pwd = open_menu(sh, f"{case} {name}", start)
        if rc is None:
            continue
        time.sleep(0.3)
        sh.pane.keys(key)
        status = finish_after_key(sh, rc, pwd)
        if key == "C-c":
            check(status == 130, f"{case} Ctrl+C: status {status}, expected 130")
        time.sleep(0.3)
        left = left_behind(temp)
        check(not left, f"{case} {name}: left in the state directory: {left}")
    check_stop_signal(sh, case, start)
    sh.pane.close()


def programs_of_session(leader, name):
    """The processes called name in the session that process leader leads."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except (OSError, ValueError):
            continue
        comm, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
        if comm == name and int(rest[3]) == leader:
            found.append((int(entry), rest[0]))
    return found


def check_stop_signal(sh, case, start):
    """SIGTSTP while the menu waits (Ctrl+Z before the menu took the keys, or sent by kill),
    whatever the shell made of it: the menu stays, and Escape ends the call."""
    rc, pwd = open_menu(sh, f"{case} SIGTSTP", start)
    if rc is None:
        return
    leader = int(sh.pane.tmux("display-message", "-p", "-t", sh.pane.name, "#{pane_pid}").strip())
    for pid, _ in programs_of_session(leader, "dirpick"):
        os.kill(pid, signal.SIGTSTP)
    time.sleep(0.5)
    stopped = [pid for pid, state in programs_of_session(leader, "dirpick") if state in ("T", "t")]
    sh.pane.keys("Escape")
    status = finish_after_key(sh, rc, pwd)
    check(not stopped and status == 1, f"{case} SIGTSTP in the menu: stopped {stopped}, status {status}"
          f" (expected none stopped, 1); screen:\n{sh.pane.capture()}")
    if stopped:
        for pid in stopped:
            os.kill(pid, signal.SIGKILL)


def check_first_scan(server, shell, root, env):
    """HOME with a directory below it and no files of jd's yet: the offer, Enter, the scan of
    HOME, then the jump to that directory."""
    home = os.path.join(root, f"home-{shell}")
    target = os.path.join(home, "work", f"firstscan{shell}")
    os.makedirs(target)
    sh = ShellPane(server, shell, root, dict(env, HOME=home))
    if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
        return
    sh.set_var("TEMP", None)
    pwd = os.path.join(sh.files, "pwd")
    sh.pane.type(f"clear; jd firstscan{shell}; pwd > '{pwd}'")
    asked = wait_for(lambda: "scan your home directory now? [Y/n]" in sh.pane.capture(), seconds=10)
    if check(asked, f"{shell}: no offer of a scan; screen:\n{sh.pane.capture()}"):
        check("no list of directories yet" in sh.pane.capture(), f"{shell}: the offer does not say why")
        sh.pane.keys("Enter")
        wait_for(lambda: os.path.exists(pwd), seconds=20)
        with open(pwd, "rb") as f:
            landed = f.read().strip()
        check(landed == os.fsencode(target), f"{shell}: after the scan in {landed!r}; screen:\n{sh.pane.capture()}")
    sh.pane.close()


def check_found_after_a_visit(server, shell, root, tree, temp, env):
    """A directory the list does not hold, entered with cd at the prompt (as a user does,
    one line) and left again: jd finds it in the record."""
    sh = ShellPane(server, shell, root, env, record=True)
    if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
        return
    sh.set_var("TEMP", temp)
    fresh = os.path.join(tree, f"brandnew{shell}")
    os.makedirs(fresh)
    sh.command(f"cd '{fresh}'")
    recorded = wait_for(lambda: os.fsencode(fresh) in read_bytes(os.path.join(temp, VISITS)), seconds=10)
    check(recorded, f"{shell}: cd {fresh} was not recorded")
    sh.command("cd /")
    got = sh.jd(f"brandnew{shell}", "/")
    check(got[:2] == (0, b"") and got[2] == os.fsencode(fresh), f"{shell}: jd brandnew gave {got}")
    sh.pane.close()


# shell: the command that turns on vi's keys
VI_MODE = {"bash": "set -o vi", "zsh": "bindkey -v", "fish": "fish_vi_key_bindings"}
# fish --no-config has no preset bindings for vi's insert mode: that pane reads fish's own
# start-up files (HOME is a scratch directory, so no user's).
VI_ARGV = {"fish": ["fish", "-i"]}


def press_key(sh, line, shows, seconds=10):
    """Clears the screen, types line without Enter and presses Alt+J; true when the text
    shows comes on the screen."""
    sh.command("clear")
    sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", line)
    time.sleep(0.2)
    sh.pane.keys("M-j")
    return wait_for(lambda: shows in sh.pane.capture(), seconds=seconds)


def leave_menu(sh, key, out):
    """Leaves the menu with key, then Enter runs the line the menu was opened on (which
    writes to out); gives what it wrote."""
    sh.pane.keys(key)
    time.sleep(0.5)
    sh.pane.keys("Enter")
    wait_for(lambda: read_bytes(out).endswith(b"\n"))
    return read_bytes(out)


def check_key(server, shell, root, tree, start, env):
    chosen = os.path.join(tree, "menucase2")
    for vi in (False, True):
        case = f"{shell}{' (vi)' if vi else ''} key"
        temp = os.path.join(root, f"temp-{case.replace(' ', '-')}")
        os.makedirs(temp, mode=0o700)
        write_list(temp, [os.path.join(os.fsencode(tree), n) for n in NAMES])
        visits = os.path.join(temp, VISITS)
        sh = ShellPane(server, shell, root, env, record=True, argv=VI_ARGV.get(shell) if vi else None)
        if not check(sh.ok, f"{shell}: the wrapper was not loaded"):
            return
        sh.set_var("TEMP", temp)
        if vi:
            sh.command(VI_MODE[shell])
        out = os.path.join(sh.files, "after")
        # Enter: the menu, empty at first (nothing is recorded yet), narrows; the line typed
        # before the key comes back and runs in the new directory.
        if check(press_key(sh, f"pwd > '{out}'", "0/0"),
                 f"{case}: no menu; screen:\n{sh.pane.capture()}"):
            sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", "menucase")
            narrowed = wait_for(lambda: "1/2" in sh.pane.capture() and "menucase1" in sh.pane.capture())
            sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", "2")
            one = wait_for(lambda: "1/1" in sh.pane.capture() and "menucase1" not in sh.pane.capture())
            check(narrowed and one, f"{case}: typing did not narrow the menu; screen:\n{sh.pane.capture()}")
            ran_in = leave_menu(sh, "Enter", out)
            check(ran_in == os.fsencode(chosen) + b"\n",
                  f"{case}, Enter: the line typed before ran in {ran_in!r}; screen:\n{sh.pane.capture()}")
            check(wait_for(lambda: os.fsencode(chosen) + b"\n" in read_bytes(visits), seconds=5),
                  f"{case}, Enter: {chosen} not recorded: {read_bytes(visits)!r}")
        # Escape: the directory and the line typed stay.
        if os.path.exists(out):
            os.remove(out)
        sh.command(f"cd '{start}'")
        if check(press_key(sh, f"pwd > '{out}'", "1/"), f"{case}: no menu; screen:\n{sh.pane.capture()}"):
            sh.pane.tmux("send-keys", "-t", sh.pane.name, "-l", "one")
            time.sleep(0.3)
            ran_in = leave_menu(sh, "Escape", out)
            check(ran_in == os.fsencode(start) + b"\n",
                  f"{case}, Escape: the line typed before ran in {ran_in!r}; screen:\n{sh.pane.capture()}")
        sh.pane.close()
    # JD_KEY empty: no key (the record of the last pass would fill the menu's first page).
    sh = ShellPane(server, shell, root, env, before={"JD_KEY": ""})
    if check(sh.ok, f"{shell}: the wrapper was not loaded"):
        sh.set_var("TEMP", temp)
        opened = press_key(sh, "", "1/", seconds=3)
        check(not opened, f"{shell}, JD_KEY empty: the key opened the menu; screen:\n{sh.pane.capture()}")
        sh.pane.keys("Escape" if opened else "C-c")
        sh.pane.close()


def test_daily_use():
    with tempfile.TemporaryDirectory(prefix="jd_daily_test.") as root:
        tree, temp, start = make_tree(root)
        env = base_env(root)
        server = Tmux(root, "tmux")
        try:
            for shell in available_shells():
                check_hook(server, shell, root, tree, temp, start, env)
                check_completion(server, shell, root, temp, env)
                check_first_scan(server, shell, root, env)
                check_found_after_a_visit(server, shell, root, tree, temp, env)
                check_key(server, shell, root, tree, start, env)
            for mode, shell in itertools.product(MODES, available_shells()):
                check_ways_out(server, shell, mode, root, temp, start, env)
        finally:
            server.close()


class JdDailyTest(Suite):
    tools = ("tmux",)
    programs = (PICKER,)
    cases = (test_daily_use,)


if __name__ == "__main__":
    sys.exit(main())
