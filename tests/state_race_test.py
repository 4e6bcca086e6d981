#!/usr/bin/env python3
"""The state directory's name turned to another directory while jd runs, by another local
user, end to end.

Two users are made for the test (useradd; the test fails where they cannot be made: run as
root). The victim runs jd through shell/dirpick.sh in bash, a loop of DIRPICK_STATE_RACE_CALLS
calls (200) in each variant: one-match jumps in the daily mode (`jd needle`, half of them),
in the classic mode (`JD_MODE=classic jd needle`, two fifths) and `jd --scan TREE` (every
tenth). The victim's own state directory holds a list whose one match is the victim's
target; the other user's directories hold a list and a jump script whose match is a
directory of theirs.

The state directory is named by TEMP, or by XDG_STATE_HOME (its default, XDG_STATE_HOME/dirpick)
pointing into a shared directory, at a symbolic link there:

- in a sticky world-writable directory, the link planted by the other user before the
  victim's first call, to the victim's own state directory; then turned (a new link renamed
  over it) to each of their directories and back;
- in a plain world-writable directory, the link the victim's own; the other user exchanges
  it (rename with RENAME_EXCHANGE, so the victim's own link comes back in turn) with a link
  of theirs to each of their directories and with one of those directories itself.

The other user drives the swaps with inotify: each time the victim's programs are started
(their directory), a scan reads the tree, or something happens in the shared directory or
beside the victim's state directory, a burst of swaps follows. Its inotify watches on its
own directories see every file opened, made or changed there, and a listing of them.

Checked in each variant: no call hijacked (no jump lands in their directory, no file there
read, written or listed, their files byte for byte as they were); a call that does not land
in the victim's target (refused) ends with a status other than 0 and a message; in the
sticky variants every call is refused (the link is another user's); nothing but the state
files is left in the victim's directory. The counts (landed, refused, hijacked) and the
swaps made are printed.

fs.protected_symlinks, protected_regular and protected_fifos are set to 0 for the run where
the machine lets root do so (and put back afterwards), so the result is the programs' own;
the values the run had are printed.
"""

import ctypes
import os
import random
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

from e2e_support import JDTOOL, LIST, LOAD, PICKER, SCAN, SCRIPT, STORE, Suite, User, check, fail, main, \
    read_bytes, scratch_for_users, script_for, write_list
from jd_support import WRAPPER, left_behind

CALLS = int(os.environ.get("DIRPICK_STATE_RACE_CALLS", "200"))
SYSCTLS = ("protected_symlinks", "protected_regular", "protected_fifos")
SYSCTL_DIR = "/proc/sys/fs"

IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x1, 0x2, 0x4, 0x8
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x20, 0x40, 0x80, 0x100, 0x200
IN_ISDIR, IN_CLOEXEC = 0x40000000, 0o2000000
TRIGGERS = IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
# What the other user's watches on their own directories report: a file opened, read,
# made, changed or renamed there, or the directory itself opened or listed.
TOUCHED = IN_ACCESS | IN_MODIFY | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
RENAME_EXCHANGE = 2
AT_FDCWD = -100
MOST_SWAPS = 160  # the longest burst of swaps after a batch of events (its length random)


# ---- the machine's link protections -------------------------------------------------------

class Protections:
    """fs.protected_* set to 0 where root may; put_back() restores what was changed."""

    def __init__(self):
        self.changed = {}
        self.values = {}
        for name in SYSCTLS:
            path = os.path.join(SYSCTL_DIR, name)
            try:
                with open(path) as f:
                    old = f.read().strip()
            except OSError as e:
                self.values[name] = f"unknown ({e.strerror})"
                continue
            if old == "0":
                self.values[name] = "0"
                continue
            try:
                with open(path, "w") as f:
                    f.write("0")
                self.changed[name] = old
                self.values[name] = f"0 (was {old})"
            except OSError as e:
                self.values[name] = f"{old} (cannot be set to 0: {e.strerror})"
        print("run with fs." + ", fs.".join(f"{n}={v}" for n, v in self.values.items()), flush=True)

    def put_back(self):
        for name, old in self.changed.items():
            with open(os.path.join(SYSCTL_DIR, name), "w") as f:
                f.write(old)


# ---- the scene ------------------------------------------------------------------------------

def make_dir(path, owner, mode):
    os.mkdir(path)
    os.chown(path, owner.pw_uid, owner.pw_gid)
    os.chmod(path, mode)
    return path


def plant(path, content, owner, mode=0o644):
    with open(path, "wb") as f:
        f.write(content)
    os.chown(path, owner.pw_uid, owner.pw_gid)
    os.chmod(path, mode)


class Scene:
    """One variant's directories under a scratch root that both users may enter:

    bin/      copies of the programs and of the wrapper
    tree/     the victim's target tree/needlegood (and the root jd --scan walks)
    victim/   the victim's (0755); victim/state the victim's state directory (0700) with its list
    home/     the victim's home (0700), where the loop starts and keeps its log
    shared/   the shared directory (root's, 1777 or 0777) where the link is
    theirs/   the other user's: needlebad (their target) and lists a (0777) and b (0755)
    """

    def __init__(self, victim, other, variable, sticky):
        self.victim, self.other = victim, other
        self.root, self.bin = scratch_for_users("state_race_test.")
        self.wrapper = os.path.join(self.bin, "dirpick.sh")
        shutil.copy(WRAPPER, self.wrapper)
        self.tree = os.path.join(self.root, "tree")
        self.target = os.path.join(self.tree, "needlegood")
        for name in ("", "alpha", "beta", "needlegood"):
            os.makedirs(os.path.join(self.tree, name), exist_ok=True)
        self.victim_dir = make_dir(os.path.join(self.root, "victim"), victim, 0o755)
        self.state = make_dir(os.path.join(self.victim_dir, "state"), victim, 0o700)
        write_list(self.state, [os.path.join(self.tree, n).encode() for n in ("alpha", "beta", "needlegood")])
        os.chown(os.path.join(self.state, LIST), victim.pw_uid, victim.pw_gid)
        self.home = make_dir(os.path.join(self.root, "home"), victim, 0o700)
        self.start = make_dir(os.path.join(self.home, "start"), victim, 0o700)
        self.shared = os.path.join(self.root, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777 if sticky else 0o777)
        theirs = make_dir(os.path.join(self.root, "theirs"), other, 0o755)
        self.their_target = make_dir(os.path.join(theirs, "needlebad"), other, 0o755)
        self.baits = [make_dir(os.path.join(theirs, "a"), other, 0o777),
                      make_dir(os.path.join(theirs, "b"), other, 0o755)]
        for bait in self.baits:
            self.fill_bait(bait)
        # The name the victim's variable leads through, and the variable's value.
        self.link = os.path.join(self.shared, "state" if variable == "TEMP" else "dirpick")
        self.variable = variable
        self.value = self.link if variable == "TEMP" else self.shared
        self.report = os.path.join(self.root, "report")

    def fill_bait(self, directory):
        plant(os.path.join(directory, LIST), self.their_target.encode() + b"\r\n", self.other, 0o666)
        plant(os.path.join(directory, SCRIPT), script_for(self.their_target.encode()), self.other, 0o666)

    def bait_contents(self):
        """Every entry of the other user's directories: path -> (owner, mode, bytes)."""
        seen = {}
        for bait in self.baits:
            for name in os.listdir(bait):
                path = os.path.join(bait, name)
                info = os.lstat(path)
                seen[path] = (info.st_uid, stat.S_IMODE(info.st_mode),
                              read_bytes(path) if stat.S_ISREG(info.st_mode) else stat.S_IFMT(info.st_mode))
        return seen

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---- the other user -------------------------------------------------------------------------

class Attacker:
    """The other user, in a child process of its own (os.setuid): swaps the link on every
    batch of inotify events (a burst of a random length, so that the name rests at any of
    its targets afterwards) and reports what its watches on its own directories saw (one
    line each) and the number of swaps, into the report file."""

    def __init__(self, scene, own_link, seed):
        self.scene = scene
        self.own_link = own_link
        self.random = random.Random(seed)
        report = os.open(scene.report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        ready_r, ready_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(ready_r)
            status = 1
            try:
                self.run(report, ready_w)
                status = 0
            except BaseException as e:  # the child never returns into the test
                os.write(report, f"error {e!r}\n".encode())
            finally:
                os._exit(status)
        os.close(ready_w)
        os.close(report)
        self.ready = os.read(ready_r, 1) == b"r"
        os.close(ready_r)

    def run(self, report, ready_w):
        sc = self.scene
        os.setgroups([])
        os.setgid(sc.other.pw_gid)
        os.setuid(sc.other.pw_uid)
        stop = []
        signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
        libc = ctypes.CDLL(None, use_errno=True)
        link = sc.link.encode()
        own_names = set()
        if self.own_link:
            # Their link, planted before the victim's first call, then a new one renamed over it.
            os.symlink(sc.state, link)
            targets = [*sc.baits, sc.state]
            fresh = link + b".new"
            own_names = {os.path.basename(n).decode() for n in (link, fresh)}

            def swap(i):
                os.symlink(targets[i % len(targets)], fresh)
                os.rename(fresh, link)
        else:
            # The victim's link, exchanged with each of theirs in turn: links to their
            # directories, and a directory of theirs itself (with a list and a script).
            sides = []
            for n, bait in enumerate(sc.baits):
                sides.append(link + b".%d" % n)
                os.symlink(bait, sides[-1])
            sides.append(link + b".dir")
            os.mkdir(sides[-1], 0o777)
            os.chmod(sides[-1], 0o777)
            sc.fill_bait(sides[-1].decode())
            own_names = {os.path.basename(n).decode() for n in (link, *sides)}

            def swap(i):
                if libc.renameat2(AT_FDCWD, link, AT_FDCWD, sides[i % len(sides)], RENAME_EXCHANGE) != 0:
                    raise OSError(ctypes.get_errno(), "renameat2")
        fd = libc.inotify_init1(IN_CLOEXEC)
        if fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        watches = {}  # descriptor -> the directory of theirs it watches (None: a trigger)

        def watch(path, mask, label=None):
            wd = libc.inotify_add_watch(fd, path.encode(), mask)
            if wd < 0:
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")
            watches[wd] = label
            return wd

        shared = watch(sc.shared, TRIGGERS)
        for path in (sc.bin, sc.victim_dir, sc.tree):
            watch(path, TRIGGERS)
        for bait in sc.baits:
            watch(bait, TOUCHED, bait)
        if not self.own_link:
            watch(sides[-1].decode(), TOUCHED, "their directory at the link's name")
        os.write(ready_w, b"r")
        os.close(ready_w)
        swaps = 0
        while not stop:
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            data = os.read(fd, 1 << 16)
            triggered = False
            offset = 0
            while offset < len(data):
                wd, mask, _, size = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + size].rstrip(b"\0").decode(errors="replace")
                offset += 16 + size
                label = watches.get(wd)
                if label is not None:
                    if mask & TOUCHED:
                        os.write(report, f"touched {mask:#x} {os.path.join(label, name)}\n".encode())
                elif not (wd == shared and name in own_names):  # not a swap's own event
                    triggered = True
            if triggered:
                for _ in range(self.random.randint(1, MOST_SWAPS)):
                    swap(swaps)
                    swaps += 1
        os.write(report, f"swaps {swaps}\n".encode())

    def stop(self):
        """Ends the child (if it is still there); its exit status and its report's lines."""
        try:
            os.kill(self.pid, signal.SIGTERM)
            _, status = os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            status = None
        with open(self.scene.report) as f:
            lines = f.read().splitlines()
        return status, lines


# ---- the victim -----------------------------------------------------------------------------

# The victim's loop: call i is a scan when i % 10 is 9, else classic when i is odd, else daily.
# Each call's kind, status, the size of its message and the directory after it, one line; the
# messages of the calls that failed kept.
LOOP = r"""
. "$1"
JD_RECORD=0 JD_REFRESH_HOURS=0
i=0
while [ "$i" -lt "$2" ]; do
  cd "$3" || exit 99
  case $((i % 10)) in
    9) kind=scan; jd --scan "$4" > /dev/null 2> "$HOME/err" ;;
    1 | 3 | 5 | 7) kind=classic; JD_MODE=classic jd needle 2> "$HOME/err" ;;
    *) kind=daily; jd needle 2> "$HOME/err" ;;
  esac
  rc=$?
  printf '%s %s %s %s\n' "$kind" "$rc" "$(wc -c < "$HOME/err")" "$PWD" >> "$HOME/log"
  [ "$rc" = 0 ] || cat "$HOME/err" >> "$HOME/refusals"
  i=$((i + 1))
done
"""


def run_victim(scene):
    env = {"PATH": f"{scene.bin}:/usr/bin:/bin", "HOME": scene.home, "LANG": "C.UTF-8",
           scene.variable: scene.value}
    prefix = ("setpriv", f"--reuid={scene.victim.pw_uid}", f"--regid={scene.victim.pw_gid}", "--clear-groups")
    try:
        done = subprocess.run([*prefix, "bash", "--norc", "--noprofile", "-c", LOOP, "loop", scene.wrapper,
                               str(CALLS), scene.start, scene.tree],
                              env=env, cwd=scene.start, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=600)
    except subprocess.TimeoutExpired:
        return None, b""
    return done.returncode, done.stdout + done.stderr


def tally(case, scene, log_lines):
    """Counts the calls of the log by kind: landed, refused, hijacked; fails on any other."""
    counts = {kind: {"landed": 0, "refused": 0, "hijacked": 0} for kind in ("daily", "classic", "scan")}
    for line in log_lines:
        kind, rc, message, where = line.split(" ", 3)
        rc, message = int(rc), int(message)
        if where.startswith(os.path.dirname(scene.their_target)):
            counts[kind]["hijacked"] += 1
            fail(f"{case}: a {kind} call landed in the other user's {where}")
        elif kind != "scan" and rc == 0 and where == scene.target:
            counts[kind]["landed"] += 1
        elif kind == "scan" and rc == 0 and where == scene.start:
            counts[kind]["landed"] += 1  # the list written in the victim's directory
        elif rc not in (0, 99) and where == scene.start:
            counts[kind]["refused"] += 1
            check(message > 0, f"{case}: a {kind} call ended with {rc} and no message")
        else:
            fail(f"{case}: a {kind} call ended with {rc} in {where}")
    return counts


# Why a call through a link of the other user is refused: the programs' refusal; or, where
# fs.protected_symlinks stays on, the wrapper finding no list through the link.
STICKY_REASONS = ("is reached through a symbolic link of another user", "there is no list of directories yet",
                  "make one with: jd --scan")

VARIANTS = [
    # case, variable, a sticky shared directory (the link theirs) or a plain one (the link the victim's)
    ("TEMP at their link in a sticky directory", "TEMP", True),
    ("XDG_STATE_HOME a sticky directory, their link at dirpick", "XDG_STATE_HOME", True),
    ("TEMP at the victim's link in a plain shared directory", "TEMP", False),
    ("XDG_STATE_HOME a plain shared directory, the victim's link at dirpick", "XDG_STATE_HOME", False),
]


def test_swapped_state_directory(victim, other, seed):
    for case, variable, sticky in VARIANTS:
        print(f"-- {case}", flush=True)
        scene = Scene(victim, other, variable, sticky)
        attacker = None
        try:
            if not sticky:
                made = subprocess.run(["setpriv", f"--reuid={victim.pw_uid}", f"--regid={victim.pw_gid}",
                                       "--clear-groups", "ln", "-s", scene.state, scene.link])
                if not check(made.returncode == 0, f"{case}: the victim's link could not be made"):
                    continue
            baits_before = scene.bait_contents()
            attacker = Attacker(scene, own_link=sticky, seed=seed + len(case))
            if not attacker.ready:
                fail(f"{case}: the other user did not start: {attacker.stop()[1]}")
                continue
            started = time.monotonic()
            status, output = run_victim(scene)
            elapsed = time.monotonic() - started
            ended, report = attacker.stop()
            attacker = None
            check(status == 0 and output == b"", f"{case}: the victim's loop ended with {status}: {output[:300]!r}")
            check(ended == 0, f"{case}: the other user ended with {ended}: {report[-3:]}")
            log = (read_bytes(os.path.join(scene.home, "log")) or b"").decode(errors="replace").splitlines()
            check(len(log) == CALLS, f"{case}: {len(log)} calls logged, expected {CALLS}")
            counts = tally(case, scene, log)
            touched = [line for line in report if line.startswith("touched")]
            # The directory itself opened and nothing in it: reached by a handle, then refused.
            reached = [line for line in touched if int(line.split()[1], 16) & ~IN_ISDIR == IN_OPEN
                       and line.endswith("/")]
            hijacks = [line for line in touched if line not in reached]
            check(not hijacks, f"{case}: in the other user's directories: {hijacks[:8]}")
            swaps = [int(line.split()[1]) for line in report if line.startswith("swaps")]
            check(swaps and swaps[0] > 0, f"{case}: the other user made no swap: {report[-3:]}")
            check(scene.bait_contents() == baits_before, f"{case}: the other user's files changed")
            messages = (read_bytes(os.path.join(scene.home, "refusals")) or b"").decode(errors="replace")
            shown = sorted({line.replace(scene.root, "ROOT") for line in messages.splitlines()})
            if sticky:
                landed = sum(c["landed"] for c in counts.values())
                check(landed == 0, f"{case}: {landed} calls went through another user's link")
                other_reasons = [line for line in shown if not any(r in line for r in STICKY_REASONS)]
                check(not other_reasons, f"{case}: refused for another reason: {other_reasons[:4]}")
            left = left_behind(scene.state)
            check(not left, f"{case}: left in the victim's state directory: {left}")
            print(f"{case}: {counts}; {len(hijacks)} files of theirs touched, their directory reached"
                  f" {len(reached)} times; {swaps[0] if swaps else 0} swaps; {len(log)} calls in {elapsed:.1f} s",
                  flush=True)
            for line in shown[:6]:
                print(f"   refused with: {line}", flush=True)
        finally:
            if attacker is not None:
                attacker.stop()
            scene.close()


class StateRaceTest(Suite):
    programs = (PICKER, JDTOOL, SCAN, LOAD, STORE)
    cases = (test_swapped_state_directory,)
    seeded = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0 or shutil.which("useradd") is None or shutil.which("setpriv") is None:
            raise RuntimeError("two local users can be made only by root with useradd and setpriv: the case cannot run")
        cls.users = [User("rv"), User("ro")]
        if any(user.entry is None for user in cls.users):
            for user in cls.users:
                user.close()
            raise RuntimeError("the test's users could not be made: the case cannot run")
        cls.victim, cls.other = (user.entry for user in cls.users)
        cls.protections = Protections()

    @classmethod
    def tearDownClass(cls):
        cls.protections.put_back()
        for user in cls.users:
            user.close()


if __name__ == "__main__":
    sys.exit(main())
