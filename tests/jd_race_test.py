#!/usr/bin/env python3
"""Two shells running jd at the same moment with the same TEMP, each in a tmux pane of its
own (bash and zsh), each a loop of one-match calls to a target of its own: every call lands
in its own shell's target (none wrong, none lost), and no per-call directory is left in
TEMP. Then the same with Ctrl+C sent to one of the shells mid-run: its loop stops, every
call before that landed right, the other shell is untouched, nothing is left behind, and the
interrupted shell's next jd works with its INT trap as it was.

DIRPICK_RACE_CALLS sets the number of calls in each loop (default 100).
"""

import os
import shutil
import sys
import tempfile
import time

from e2e_support import PICKER, Suite, Tmux, check, fail, main, wait_for, write_list
from jd_support import MODES, ShellPane, base_env, left_behind

CALLS = int(os.environ.get("DIRPICK_RACE_CALLS", "100"))
TARGETS = {"bash": "racealpha", "zsh": "racebeta"}


def loop_line(target, start, log, fin, calls):
    return (f"for i in $(seq {calls}); do cd '{start}'; jd {target}; echo \"$? $PWD\" >> '{log}'; done;"
            f" echo > '{fin}'")


def check_log(case, log, target_dir, complete):
    with open(log, "rb") as f:
        lines = f.read().splitlines()
    wrong = [l for l in lines if l != b"0 " + target_dir]
    check(not wrong, f"{case}: {len(wrong)} of {len(lines)} calls did not land in {target_dir!r}: {wrong[:5]}")
    if complete:
        check(len(lines) == CALLS, f"{case}: {len(lines)} calls ended, expected {CALLS}")
    return len(lines)


def race(root, temp, tree, start, env, interrupt):
    for mode in MODES:
        race_in_mode(root, temp, tree, start, env, interrupt, mode)


def race_in_mode(root, temp, tree, start, env, interrupt, mode):
    server = Tmux(root, f"tmux-{mode}-int" if interrupt else f"tmux-{mode}")
    try:
        panes = {name: ShellPane(server, name, root, env, mode=mode) for name in TARGETS}
        for name, sh in panes.items():
            if not check(sh.ok, f"{name}: the wrapper was not loaded; screen:\n{sh.pane.capture()}"):
                return
            sh.command(f"trap > '{sh.files}/traps-before'")
        logs = {name: os.path.join(sh.files, "log") for name, sh in panes.items()}
        fins = {name: os.path.join(sh.files, "fin") for name, sh in panes.items()}
        started = time.monotonic()
        for name, sh in panes.items():
            # The loop that Ctrl+C cuts is far longer, so a fast machine cannot end it first.
            calls = CALLS * 50 if interrupt and name == "bash" else CALLS
            sh.pane.type(loop_line(TARGETS[name], start, logs[name], fins[name], calls))
        kind = f"({mode}) " + ("with Ctrl+C" if interrupt else "side by side")
        if interrupt:
            def lines(name):
                return open(logs[name], "rb").read().count(b"\n") if os.path.exists(logs[name]) else 0
            if not wait_for(lambda: lines("bash") >= CALLS // 3, seconds=120):
                fail(f"{kind}: bash made only {lines('bash')} calls")
            panes["bash"].pane.keys("C-c")
        for name in TARGETS:
            if interrupt and name == "bash":
                continue
            if not wait_for(lambda: os.path.exists(fins[name]), seconds=300):
                fail(f"{kind}: the {name} loop did not end; screen:\n{panes[name].pane.capture()}")
        elapsed = time.monotonic() - started
        done = {}
        for name in TARGETS:
            target = os.path.join(tree, TARGETS[name].encode())
            done[name] = check_log(f"{kind}, {name}", logs[name], target,
                                   complete=not (interrupt and name == "bash"))
        print(f"{kind}: {done} calls ended in {elapsed:.1f} s", flush=True)
        if interrupt:
            check(not os.path.exists(fins["bash"]), f"{kind}: the bash loop went on after Ctrl+C")
            check(done["bash"] < CALLS * 50, f"{kind}: Ctrl+C came too late to cut the loop")
            # The interrupted shell is as it was: its traps, and a call that works.
            sh = panes["bash"]
            sh.command(f"trap > '{sh.files}/traps-after'")
            with open(f"{sh.files}/traps-before", "rb") as a, open(f"{sh.files}/traps-after", "rb") as b:
                check(a.read() == b.read(), f"{kind}: the traps of bash changed")
            got = sh.jd(TARGETS["bash"], start)
            check(got[0] == 0 and got[2] == os.path.join(tree, TARGETS["bash"].encode()),
                  f"{kind}: jd after Ctrl+C gave {got}")
        left = left_behind(temp)
        check(not left, f"{kind}: left in TEMP: {left}")
    finally:
        server.close()


def test_side_by_side(root, temp, tree, start, env):
    race(root, temp, tree, start, env, interrupt=False)


def test_with_ctrl_c(root, temp, tree, start, env):
    race(root, temp, tree, start, env, interrupt=True)


class JdRaceTest(Suite):
    tools = ("tmux", "zsh")
    programs = (PICKER,)
    cases = (test_side_by_side, test_with_ctrl_c)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = root = tempfile.mkdtemp(prefix="jd_race_test.")
        cls.tree = tree = os.path.join(os.fsencode(root), b"tree")
        lines = [os.path.join(tree, b"filler%04d" % i) for i in range(2000)]
        for target in TARGETS.values():
            os.makedirs(os.path.join(tree, target.encode()))
            lines.insert(1000, os.path.join(tree, target.encode()))
        cls.temp = os.path.join(root, "temp")
        os.makedirs(cls.temp, mode=0o700)
        write_list(cls.temp, lines)
        cls.start = os.path.join(root, "start")
        os.makedirs(cls.start)
        cls.env = base_env(root, TEMP=cls.temp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
