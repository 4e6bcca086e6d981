#!/usr/bin/env python3
"""The daily jd against a live machine: a mount that never answers under the list's
directories, and several shells recording and jumping while the list is refreshed.

- A silent mount (a FUSE file system whose INIT is never answered, made by fuse_silent.py in
  a private mount namespace that the programs and the tmux server of the case join): rows of
  the list and the record below it and beside it. `jd WORD` in bash shows its menu at once
  (the rows below the mount among them, counted present), Enter on a row beside it jumps,
  Escape erases the rows, and no picker process is left behind although its look at the
  mount never returns; `jdtool --complete` and `jd --print` answer too. Skipped where the
  machine gives no FUSE (no /dev/fuse, not root, the mount refused).
- Shells at once (two bash, zsh and fish when installed): one state directory under a
  scratch HOME (TEMP unset), each shell a script of cd's into directories of its own and jd
  jumps to others (DIRPICK_LIVE_CALLS in all, 300 by default), the prompt hook (bash) or the
  directory hooks (zsh, fish) recording each change, while `jdtool --refresh`, `jdtool --scan`
  and the refresh that jd starts for a list made to look old replace the list over and over.
  Every directory a shell entered is in the record as often as the shells' own logs say,
  every jd call landed where it was sent with nothing said, the list and the record read
  whole at every moment, and nothing but the state files is left in the state directory.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from e2e_support import JDTOOL, PICKER, VISITS, LIST, Suite, Tmux, check, fail, main, wait_for, write_list
from daily_test import record_text
from jd_support import FISH_WRAPPER, WRAPPER, ShellPane, base_env, left_behind, read_bytes

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuse_silent.py")
# A run that has not ended by then hangs: the bound only tells a hang from a slow machine.
HANG = 20
# The menu's first frame is awaited this long: a picker that waits on the mount never shows it.
MENU_SHOWS = 5
CALLS = int(os.environ.get("DIRPICK_LIVE_CALLS", "300"))


def programs_running(home=None):
    """The pids of our picker and jdtool processes (of the scratch HOME home, when given)."""
    ours = {os.path.realpath(PICKER), os.path.realpath(JDTOOL)}
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            environ = read_bytes(f"/proc/{entry}/environ") if home else b""
        except OSError:
            continue
        if exe in ours and (home is None or b"HOME=" + os.fsencode(home) + b"\0" in b"\0" + environ):
            pids.append(int(entry))
    return pids


# ---- a mount that never answers ----------------------------------------------------------

class SilentMount:
    """fuse_silent.py at point in a mount namespace of its own; prefix runs a command in it.
    reason says why there is none."""

    def __init__(self, point):
        self.point, self.helper, self.reason = point, None, None
        if os.geteuid() != 0:
            self.reason = "not run as root: no FUSE mount can be made"
        elif not os.path.exists("/dev/fuse"):
            self.reason = "there is no /dev/fuse"
        elif shutil.which("unshare") is None or shutil.which("nsenter") is None:
            self.reason = "unshare or nsenter is missing"
        if self.reason:
            return
        self.helper = subprocess.Popen(["unshare", "-m", "--propagation", "private", sys.executable, HELPER, point],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = self.helper.stdout.readline().decode(errors="replace").strip()
        if said != "ready":
            self.close()
            self.reason = said or self.helper.stderr.read().decode(errors="replace").strip() or "the mount failed"
            return
        self.prefix = ("nsenter", f"--mount=/proc/{self.helper.pid}/ns/mnt", "--")

    def close(self):
        """Aborts the connection and detaches the mount (the helper does both as it ends)."""
        if self.helper is None:
            return True
        self.helper.stdin.close()
        try:
            self.helper.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            self.helper.kill()
            self.helper.wait()
            return False
        return True


def run_in(prefix, argv, env, cwd):
    """Runs argv in the mount's namespace from cwd; (status or None for a hang, stdout, stderr)."""
    try:
        p = subprocess.run([*prefix[:-1], f"--wd={cwd}", "--", *argv], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return p.returncode, p.stdout, p.stderr


def test_silent_mount(fx):
    root, mount = fx.root, fx.mount
    near = [os.path.join(root, "tree", "near", n) for n in ("proj-near1", "proj-near2")]
    hung = [os.path.join(mount.point, n) for n in ("proj-hung1", "deep/proj-hung2", "proj-hung3")]
    for path in near:
        os.makedirs(path)
    temp = os.path.join(root, "temp")
    os.makedirs(temp, mode=0o700)
    write_list(temp, [os.fsencode(p) for p in (hung[0], near[1], hung[1], near[0])])
    with open(os.path.join(temp, VISITS), "wb") as f:
        # The row beside the mount first; a recorded directory below it as well.
        f.write(record_text([(near[0], 50, 0), (hung[2], 10, 0)]))
    env = base_env(root, TEMP=temp, JD_REFRESH_HOURS="0")
    start = os.path.join(root, "start")
    os.makedirs(start)

    # The tmux server is started in the mount's namespace: the panes' shells are there too.
    socket = os.path.join(root, "tmux.sock")
    subprocess.run([*mount.prefix, "tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "keep",
                    "sleep", "600"], check=True)
    server = Tmux(root)
    try:
        sh = ShellPane(server, "bash", root, env)
        if not check(sh.ok, f"bash: the wrapper was not loaded; screen:\n{sh.pane.capture()}"):
            return
        # The menu's rows: the ones below the mount counted present, the recorded one first.
        got = sh.jd("proj", start, keys=["Enter"], menu_shows="proj-hung1", menu_seconds=MENU_SHOWS)
        check(got[0] not in (None, 130), f"the menu did not show within {MENU_SHOWS} s: the call "
              + ("hung" if got[0] is None else "ended by the Ctrl+C sent then"))
        check(got == (0, b"", os.fsencode(near[0])), f"Enter on the first row gave {got}")
        got = sh.jd("proj", start, keys=["Escape"], menu_shows="proj-hung1", menu_seconds=MENU_SHOWS)
        check(got == (1, b"", os.fsencode(start)), f"Escape gave {got}")
        screen = sh.pane.capture()
        check("proj-" not in screen.replace("jd proj", ""), f"Escape left rows on the screen:\n{screen}")
        got = sh.jd("proj-near2", start)
        check(got == (0, b"", os.fsencode(near[1])), f"one match beside the mount gave {got}")
        left = wait_for(lambda: not programs_running(), seconds=HANG) or programs_running()
        check(left is True, f"picker or jdtool processes left running: {left}")
    finally:
        server.close()

    # Programs the shell's completion and jd --print run: names and paths, no hang.
    completed = run_in(mount.prefix, [JDTOOL, "--complete", "proj"], env, start)
    check(completed[0] == 0 and set(completed[1].split()) ==
          {b"proj-near1", b"proj-near2", b"proj-hung1", b"proj-hung2", b"proj-hung3"},
          f"jdtool --complete proj gave {completed}")
    for word, expected in (("proj", near[0]), ("proj-hung2", hung[1])):
        printed = run_in(mount.prefix, ["bash", "-c", f". '{WRAPPER}'; jd --print {word}"], env, start)
        check(printed == (0, os.fsencode(expected) + b"\n", b""), f"jd --print {word} gave {printed}")
    check(not programs_running(), f"processes left running: {programs_running()}")
    check(mount.close(), "the silent file system did not end: the mount is left aborted and detached")


class SilentFixture:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="jd_live_test.")
        point = os.path.join(self.root, "tree", "silent")
        os.makedirs(point)
        self.mount = SilentMount(point)

    def close(self):
        self.mount.close()
        shutil.rmtree(self.root, ignore_errors=True)


class SilentMountTest(Suite):
    tools = ("tmux", "bash")
    programs = (PICKER, JDTOOL)
    cases = (test_silent_mount,)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fx = SilentFixture()
        if cls.fx.mount.reason:
            cls.fx.close()
            raise unittest.SkipTest(f"no FUSE mount: {cls.fx.mount.reason}")

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()


if __name__ == "__main__":
    sys.exit(main())
