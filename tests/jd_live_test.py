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
  jumps to others (DIRPICK_LIVE_CALLS in all, 300 by default; under 9,000, as the record
  scales its counts down past 10,000 visits), the prompt hook (bash) or the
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

from e2e_support import JDTOOL, PICKER, SCAN, VISITS, LIST, Suite, Tmux, check, fail, main, wait_for, write_list
from daily_test import record_text
from jdtool_test import record_entries
from jd_support import FISH_WRAPPER, WRAPPER, ShellPane, base_env, left_behind, read_bytes

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuse_silent.py")
# A run that has not ended by then hangs: the bound only tells a hang from a slow machine.
HANG = 20
# The menu's first frame is awaited this long: a picker that waits on the mount never shows it.
MENU_SHOWS = 5
CALLS = int(os.environ.get("DIRPICK_LIVE_CALLS", "300"))


def programs_running(home):
    """The pids of the built picker and jdtool that run with the scratch HOME home."""
    ours = {os.path.realpath(PICKER), os.path.realpath(JDTOOL)}
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            environ = b"\0" + read_bytes(f"/proc/{entry}/environ")
        except OSError:
            continue
        if exe in ours and b"\0HOME=" + os.fsencode(home) + b"\0" in environ:
            pids.append(int(entry))
    return pids


# ---- a mount that never answers ----------------------------------------------------------

class SilentMount:
    """fuse_silent.py at point in a mount namespace of its own; enter (followed by "--" and
    a command) runs a command in that namespace. reason says why there is none."""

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
            error = self.helper.stderr.read().decode(errors="replace").strip()
            self.reason = said.removeprefix("refused: ") or error or "the mount failed"
            return
        self.enter = ("nsenter", f"--mount=/proc/{self.helper.pid}/ns/mnt")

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


def run_in(mount, argv, env, cwd):
    """Runs argv in the mount's namespace from cwd; (status or None for a hang, stdout, stderr)."""
    try:
        p = subprocess.run([*mount.enter, f"--wd={cwd}", "--", *argv], env=env, stdin=subprocess.DEVNULL,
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
    # A sanitizer build's leak check at exit first stops every thread, and one waiting on the
    # mount never stops: the check is left to the other tests.
    env = base_env(root, TEMP=temp, JD_REFRESH_HOURS="0", ASAN_OPTIONS="detect_leaks=0")
    start = os.path.join(root, "start")
    os.makedirs(start)

    # The tmux server is started in the mount's namespace: the panes' shells are there too.
    socket = os.path.join(root, "tmux.sock")
    subprocess.run([*mount.enter, "--", "tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "keep",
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
        check("proj-" not in screen, f"Escape left rows on the screen:\n{screen}")
        # No words: the recorded directories, the one below the mount among them.
        got = sh.jd("", start, keys=["Escape"], menu_shows="proj-hung3", menu_seconds=MENU_SHOWS)
        check(got == (1, b"", os.fsencode(start)), f"jd with no words, Escape, gave {got}")
        got = sh.jd("proj-near2", start)
        check(got == (0, b"", os.fsencode(near[1])), f"one match beside the mount gave {got}")
        left = wait_for(lambda: not programs_running(root), seconds=HANG) or programs_running(root)
        check(left is True, f"picker or jdtool processes left running: {left}")
    finally:
        server.close()

    # Programs the shell's completion and jd --print run: names and paths, no hang.
    completed = run_in(mount, [JDTOOL, "--complete", "proj"], env, start)
    check(completed[0] == 0 and set(completed[1].split()) ==
          {b"proj-near1", b"proj-near2", b"proj-hung1", b"proj-hung2", b"proj-hung3"},
          f"jdtool --complete proj gave {completed}")
    for word, expected in (("proj", near[0]), ("proj-hung2", hung[1])):
        printed = run_in(mount, ["bash", "-c", f". '{WRAPPER}'; jd --print {word}"], env, start)
        check(printed == (0, os.fsencode(expected) + b"\n", b""), f"jd --print {word} gave {printed}")
    # A scan of a tree that holds the mount: the mount point is another file system, known
    # as one without an open that would never return.
    scanned = os.path.join(root, "scanned")
    os.makedirs(scanned, mode=0o700)
    scan = run_in(mount, [SCAN, "--quiet", os.path.join(root, "tree")], base_env(root, TEMP=scanned), start)
    lines = set((read_bytes(os.path.join(scanned, LIST)) or b"").splitlines())
    check(scan[0] == 0 and {os.fsencode(p) for p in near} <= lines and
          not any(line.startswith(os.fsencode(mount.point)) for line in lines),
          f"listscan over the tree holding the mount gave {scan} (None: it hung), lines {sorted(lines)}")
    check(not programs_running(root), f"processes left running: {programs_running(root)}")
    # A directory that did not answer counts as present: it stays in the record.
    kept = record_entries(os.path.join(temp, VISITS)) or {}
    check(os.fsencode(hung[2]) in kept, f"the recorded directory below the mount was dropped: {sorted(kept)}")
    check(mount.close(), "the silent file system's helper did not end when asked (it was killed)")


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


# ---- shells and refreshes at once ---------------------------------------------------------

# name: (command line, how a script loads the wrapper, the line after each step: the status
# as s, the prompt's hook where the shell runs it at a prompt, a log line "STEP STATUS PWD")
SCRIPTS = {
    "bash": (["bash", "--norc", "--noprofile"], ". '{wrapper}'",
             "s=$?; eval \"$PROMPT_COMMAND\"; printf '%s %s %s\\n' {step} \"$s\" \"$PWD\" >> '{log}'"),
    "zsh": (["zsh", "-f"], ". '{wrapper}'", "s=$?; printf '%s %s %s\\n' {step} \"$s\" \"$PWD\" >> '{log}'"),
    "fish": (["fish", "--no-config"], "source '{fish}'",
             "set s $status; printf '%s %s %s\\n' {step} $s $PWD >> '{log}'"),
}
# The shells of a run: two bash, then zsh and fish where installed; each has directories
# of its own, named NAME00, NAME01, ...
SHELLS = (("bash", "bashone"), ("bash", "bashtwo"), ("zsh", "zshdir"), ("fish", "fishdir"))
OWN_DIRS = 12
STATE_ALSO = {"dirpick.refresh.lock"}


def shell_script(shell, name, work, start, files, calls, rng):
    """The script of one shell: a cd into its start directory, then cd's and jd jumps into
    its own directories, each to another than the one it is in, and every tenth step a
    `jd --scan` (its summary kept apart), logged after each step."""
    log, err = files["log"], files["err"]
    argv, load, after = SCRIPTS[shell]
    lines = [load.format(wrapper=WRAPPER, fish=FISH_WRAPPER),
             f"cd '{start}'; " + after.format(step="start", log=log)]
    here = None
    for step in range(calls):
        if step % 10 == 9:
            lines.append(f"jd --scan 2>> '{files['scans']}'; " + after.format(step="scan", log=log))
            continue
        there = rng.choice([n for n in range(OWN_DIRS) if n != here])
        target = f"{name}{there:02d}"
        if rng.random() < 0.5:
            lines.append(f"cd '{os.path.join(work, target)}'; " + after.format(step="cd", log=log))
        else:
            lines.append(f"jd {target} 2>> '{err}'; " + after.format(step="jd:" + target, log=log))
        here = there
    return argv, "\n".join(lines) + "\n"


def not_summary(said):
    """The lines of what a scan said that are not the lines of its summary."""
    return [l for l in said.splitlines() if not l.startswith((b"listscan: ", b"  list "))]


def shell_visits(case, log, work):
    """{directory: visits} from a shell's log and the number of its steps after the start,
    each checked: status 0 and the directory a jd was sent to."""
    visits = {}
    with open(log, "rb") as f:
        steps = f.read().splitlines()
    for line in steps:
        step, status, pwd = line.split(b" ", 2)
        if step.startswith(b"jd:"):
            check(status == b"0" and pwd == os.path.join(os.fsencode(work), step[3:]),
                  f"{case}: jd {step[3:].decode()} gave status {status.decode()}, landed in {pwd!r}")
        else:
            check(status == b"0", f"{case}: {step.decode()} gave status {status.decode()}")
        if step != b"scan":
            visits[pwd] = visits.get(pwd, 0) + 1
    return visits, sum(1 for line in steps if not line.startswith(b"start "))


class Watch(threading.Thread):
    """Runs step over and over until stop is set; step's failures are collected."""

    def __init__(self, step):
        super().__init__(daemon=True)
        self.step, self.stop, self.problems, self.rounds = step, threading.Event(), [], 0

    def run(self):
        while not self.stop.is_set():
            problem = self.step()
            self.rounds += 1
            if problem and len(self.problems) < 10:
                self.problems.append(problem)


def test_shells_and_refreshes(root, seed):
    rng = random.Random(seed)
    home = os.path.join(root, "home")
    work = os.path.join(home, "work")
    state = os.path.join(home, ".local", "state", "dirpick")
    shells = [(shell, name) for shell, name in SHELLS if shutil.which(shell)]
    for shell, name in SHELLS:
        if (shell, name) not in shells:
            print(f"{shell} is missing: its calls are made by the others")
    for _, name in shells:
        for n in range(OWN_DIRS):
            os.makedirs(os.path.join(work, f"{name}{n:02d}"))
    for n in range(3000):  # a scan long enough to be under way while jd runs
        os.makedirs(os.path.join(work, "filler", f"f{n // 100:02d}", f"dir{n:04d}"))
    env = {"HOME": home, "PATH": os.path.dirname(PICKER) + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8"}
    made = subprocess.run([JDTOOL, "--scan", work], env=env, capture_output=True)
    if not check(made.returncode == 0, f"the first scan failed: {made}"):
        return
    list_path = os.path.join(state, LIST)
    reference = read_bytes(list_path)
    visits_path = os.path.join(state, VISITS)

    def refresh_step():
        argv = [JDTOOL, "--refresh"] if refresher.rounds % 2 == 0 else [JDTOOL, "--scan"]
        p = subprocess.run(argv, env=env, capture_output=True)
        if p.returncode != 0 or p.stdout or not_summary(p.stderr):
            return f"{' '.join(argv[1:])}: status {p.returncode}, {p.stdout + p.stderr!r}"
        return None

    seen_lists = set()
    counts = {}

    def read_step():
        try:
            # The list made to look two days old, so that jd starts a refresh after a jump too.
            os.utime(list_path, (time.time() - 2 * 86400,) * 2)
            with open(list_path, "rb") as f:
                seen_lists.add(os.fstat(f.fileno()).st_ino)
                data = f.read()
        except FileNotFoundError:
            return "the list was missing"
        if data != reference:
            return f"the list read {len(data)} bytes unlike the scan's {len(reference)}"
        entries = record_entries(visits_path)
        if entries is None:
            return "the record was not whole"
        fell = [p for p, (c, _) in entries.items() if c < counts.get(p, 0)]
        counts.update((p, c) for p, (c, _) in entries.items())
        return f"counts went down: {fell}" if fell else None

    refresher, reader = Watch(refresh_step), Watch(read_step)
    refresher.start()
    reader.start()
    runs = []
    for i, (shell, name) in enumerate(shells):
        calls = CALLS // len(shells) + (1 if i < CALLS % len(shells) else 0)
        start = os.path.join(root, "start-" + name)
        os.makedirs(start)
        files = {k: os.path.join(root, f"{name}.{k}") for k in ("log", "err", "out", "scans")}
        argv, text = shell_script(shell, name, work, start, files, calls, rng)
        script = os.path.join(root, f"{name}.script")
        with open(script, "w") as f:
            f.write(text)
        out = open(files["out"], "wb")
        runs.append((shell, name, files, subprocess.Popen([*argv, script], env=env, cwd=root, stdin=subprocess.DEVNULL,
                                                          stdout=out, stderr=subprocess.STDOUT)))
        out.close()
    started = time.monotonic()
    for shell, name, files, p in runs:
        try:
            p.wait(timeout=max(1, started + 180 - time.monotonic()))  # one bound for them all
        except subprocess.TimeoutExpired:
            p.kill()
            fail(f"{name} ({shell}): its script did not end")
    elapsed = time.monotonic() - started
    refresher.stop.set()
    reader.stop.set()
    refresher.join()
    reader.join()

    # The shells' own account of where they went, against the record once every
    # background record has been written.
    expected, steps = {}, 0
    for shell, name, files, p in runs:
        case = f"{name} ({shell})"
        check(p.returncode == 0, f"{case}: status {p.returncode}")
        for what in ("out", "err"):
            said = read_bytes(files[what])
            check(not said, f"{case}: said {said[:300]!r}")
        summaries = read_bytes(files["scans"])
        odd = not_summary(summaries)
        check(summaries and not odd, f"{case}: jd --scan said {odd[:3] or 'nothing'}")
        visits, made_steps = shell_visits(case, files["log"], work)
        expected.update(visits)
        steps += made_steps
    check(steps == CALLS, f"{steps} steps logged of {CALLS}")
    settled = wait_for(lambda: not programs_running(home), seconds=60)
    check(settled, f"jdtool or dirpick still running after 60 s: {programs_running(home)}")
    entries = record_entries(visits_path) or {}
    recorded = {p: c for p, (c, _) in entries.items()}
    wrong = {p: (recorded.get(p), n) for p, n in expected.items() if recorded.get(p) != n}
    check(not wrong, f"visits lost or added (recorded, entered): {dict(list(wrong.items())[:8])}")
    extra = set(recorded) - set(expected)
    check(not extra, f"recorded but never entered: {sorted(extra)[:8]}")
    for watch, what in ((refresher, "refresh"), (reader, "reader")):
        check(not watch.problems, f"the {what}: {watch.problems}")
    check(len(seen_lists) >= 3, f"the list was replaced {len(seen_lists) - 1} times while the shells ran")
    status = subprocess.run([JDTOOL, "--status"], env=env, capture_output=True)
    check(status.returncode == 0 and f"{VISITS}: {len(entries)} directories".encode() in status.stdout,
          f"jdtool --status: {status.returncode}, {status.stdout + status.stderr!r}")
    left = left_behind(state, STATE_ALSO)
    check(not left, f"left in the state directory: {left}")
    print(f"{steps} steps of {len(shells)} shells in {elapsed:.1f} s; {refresher.rounds} refreshes and scans run, "
          f"{len(seen_lists)} lists seen, {reader.rounds} reads", flush=True)


class SharedStateTest(Suite):
    tools = ("bash",)
    programs = (PICKER, JDTOOL)
    seeded = True
    cases = (test_shells_and_refreshes,)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="jd_live_test.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
