#!/usr/bin/env python3
"""Faults, end to end: the built programs killed, cut short and run side by side.

- The menu of dirpick in an 80x25 tmux pane, killed by SIGTERM, SIGHUP or SIGINT at random
  moments (while it starts up, while it waits, amid a burst of keys): the pane's tty modes
  (stty -g) are as they were, the process ends by that signal, and TEMP holds no new or
  half-written file. The moments come from a seed printed at the start; set
  DIRPICK_FAULT_SEED to repeat a run.
- Writes cut short by a small file size limit (RLIMIT_FSIZE) or by a full file system: the
  jump script of a one-match run is never left half-written and dirpick still ends with
  status 0; the list tools, whose probe file the built-in interpreter writes, end with
  status 0 and leave the active list and no stray file.
- Many listload and liststore runs at the same time in one TEMP: the active list is never
  lost or changed, not even for a moment, and nothing is left behind.
"""

import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
BIN_DIR = os.environ.get("DIRPICK_BIN_DIR", "")
PICKER = os.path.join(BIN_DIR, "dirpick")
LOAD = os.path.join(BIN_DIR, "listload")
STORE = os.path.join(BIN_DIR, "liststore")
LIST = "Quor$5.00"
SCRIPT = "Quor$5.bat"
PROBE = "Dovazuzi.dat"
OLD_SCRIPT = b"@echo off\r\ncd \"OLD\"\r\n"
DEADLINE = 120
SBIN_PATH = "/usr/bin:/bin:/usr/sbin:/sbin"

failures = []
skipped = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def skip(case, reason):
    skipped.append(case)
    print(f"SKIP: {case}: {reason}", flush=True)


def script_for(path):
    return b"@echo off\r\ncd \"" + path.replace(b"%", b"%%") + b"\"\r\n"


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def read_text(path):
    data = read_bytes(path)
    return None if data is None else data.decode().strip()


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


class Scratch:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="dirpick-faults-")
        self.temp = os.path.join(self.root, "temp")
        os.mkdir(self.temp)
        self.list = os.path.join(self.temp, LIST)
        self.script = os.path.join(self.temp, SCRIPT)

    def env(self):
        return {"PATH": SBIN_PATH, "TEMP": self.temp}

    def write(self, name, content):
        with open(os.path.join(self.temp, name), "wb") as f:
            f.write(content)

    def names(self):
        return sorted(os.listdir(self.temp))

    def plant_old_script(self):
        self.write(SCRIPT, OLD_SCRIPT)
        os.utime(self.script, (1_000_000_000, 1_000_000_000))

    def old_script_untouched(self):
        return read_bytes(self.script) == OLD_SCRIPT and os.stat(self.script).st_mtime == 1_000_000_000

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run(argv, env, preexec=None, prefix=()):
    try:
        p = subprocess.run([*prefix, *argv], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=DEADLINE, preexec_fn=preexec)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return p.returncode, p.stdout, p.stderr


def check_quiet_success(case, result, interpreter_reports=False):
    """Status 0, no signal, no hang, nothing printed; with interpreter_reports, stderr may
    hold the built-in interpreter's reports that the probe file could not be written."""
    status, out, err = result
    if not check(status is not None, f"{case}: hung"):
        return
    check(status == 0, f"{case}: exit status {status}" + (f" (killed by signal {-status})" if status < 0 else ""))
    check(out == b"", f"{case}: printed {out[:80]!r}")
    check(all(PROBE in line for line in err.decode(errors="replace").splitlines()) if interpreter_reports
          else err == b"", f"{case}: printed {err[:160]!r} on stderr")


# ---- the menu killed by signals --------------------------------------------------------

SIGNALS = [("SIGTERM", 15), ("SIGHUP", 1), ("SIGINT", 2)]
MOMENTS = ["starting", "waiting", "amid keys"]


class Panes:
    def __init__(self, root):
        self.root = root
        self.server = f"dirpick-faults-{os.getpid()}"
        self.count = 0

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args], check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()

    def start(self, temp):
        """A pane whose sh records the tty modes around dirpick; dirpick's pid is exec'd into."""
        self.count += 1
        out = os.path.join(self.root, f"pane{self.count}")
        os.mkdir(out)
        with open(os.path.join(out, "run.sh"), "w") as f:
            f.write(f"stty -g > '{out}/before'\n"
                    f"sh -c 'echo $$ > \"$0/pid\"; TEMP=\"$1\" exec \"$2\" src' '{out}' '{temp}' '{PICKER}'\n"
                    f"echo $? > '{out}/rc'\nstty -g > '{out}/after'\nexec sleep 600\n")
        name = f"s{self.count}"
        self.tmux("new-session", "-d", "-s", name, "-x", "80", "-y", "25", f"sh '{out}/run.sh'")
        return name, out

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def test_menu_killed_by_signals(seed):
    if shutil.which("tmux") is None:
        return skip("menu killed by signals", "tmux is not installed")
    rng = random.Random(seed)
    sc = Scratch()
    panes = Panes(sc.root)
    try:
        sc.write(LIST, b"".join(b"/w/p%02d/src\r\n" % i for i in range(30)))
        for signame, signo in SIGNALS:
            for moment in MOMENTS:
                case = f"{signame} while {moment}"
                print(f"-- {case}", flush=True)
                sc.plant_old_script()
                name, out = panes.start(sc.temp)
                pid = wait_for(lambda: read_text(f"{out}/pid"))
                if not check(pid, f"{case}: dirpick started"):
                    continue
                if moment == "starting":
                    time.sleep(rng.uniform(0, 0.05))
                else:
                    check(wait_for(lambda: "/w/p01/src" in panes.tmux("capture-pane", "-p", "-t", name)),
                          f"{case}: the menu shows")
                    if moment == "waiting":
                        time.sleep(rng.uniform(0, 0.5))
                    else:
                        keys = [rng.choice(["Down", "Up", "Right", "Left", "x"]) for _ in range(rng.randint(5, 40))]
                        panes.tmux("send-keys", "-t", name, *keys)
                        time.sleep(rng.uniform(0, 0.02))
                os.kill(int(pid), signo)
                rc = wait_for(lambda: read_text(f"{out}/rc"))
                check(rc == str(128 + signo), f"{case}: ended with status {rc}, expected death by the signal")
                before, after = read_text(f"{out}/before"), wait_for(lambda: read_text(f"{out}/after"))
                check(before and before == after, f"{case}: tty modes {before} before, {after} after")
                check(sc.old_script_untouched(), f"{case}: the jump script changed: {read_bytes(sc.script)!r}")
                check(sc.names() == sorted([LIST, SCRIPT]), f"{case}: TEMP holds {sc.names()}")
                panes.tmux("kill-session", "-t", name)
    finally:
        panes.close()
        sc.close()


# ---- writes cut short ------------------------------------------------------------------

def file_size_limit(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def check_script_whole(case, sc, new):
    got = read_bytes(sc.script)
    check(got in (OLD_SCRIPT, new, None), f"{case}: a half-written jump script: {got[:60]!r}... "
          f"({len(got)} of {len(new)} bytes)" if got else f"{case}: jump script {got!r}")
    check(sc.names() in ([LIST], sorted([LIST, SCRIPT])), f"{case}: TEMP holds {sc.names()}")


def test_file_size_limit():
    path = b"/f/needle"
    new = script_for(path)
    for limit in (0, 5, 16, len(new) - 1):
        case = f"jump script under a file size limit of {limit} bytes"
        print(f"-- {case}", flush=True)
        sc = Scratch()
        try:
            sc.write(LIST, path + b"\r\n/f/other\r\n")
            sc.write(SCRIPT, OLD_SCRIPT)
            check_quiet_success(case, run([PICKER, "needle"], sc.env(), preexec=file_size_limit(limit)))
            check_script_whole(case, sc, new)
            # The probe file is the one file the interpreter writes for the list tools.
            content = read_bytes(sc.list)
            for tool in (LOAD, STORE):
                tool_case = f"{os.path.basename(tool)} under a file size limit of {limit} bytes"
                check_quiet_success(tool_case, run([tool], sc.env(), preexec=file_size_limit(limit)),
                                    interpreter_reports=True)
                check(read_bytes(sc.list) == content, f"{tool_case}: the active list changed")
                check(all(n in (LIST, SCRIPT) for n in sc.names()), f"{tool_case}: TEMP holds {sc.names()}")
        finally:
            sc.close()


# A tmpfs as TEMP in a private mount namespace, filled to the last byte after the files are
# in place; the programs run in it and what TEMP holds afterwards is copied out.
FULL_DISK = ('set -e; t=$1; stage=$2; after=$3; shift 3\n'
             'mount -t tmpfs -o size=256k none "$t"\n'
             'cp -a "$stage/." "$t/"\n'
             'dd if=/dev/zero of="$t/filler" bs=4k 2>/dev/null || true\n'
             'dd if=/dev/zero of="$t/filler2" bs=1 2>/dev/null || true\n'
             'for argv in "$@"; do\n'
             '  set +e; env TEMP="$t" $argv < /dev/null >> "$after.out" 2>> "$after.err"; echo $? >> "$after.rc"; set -e\n'
             'done\n'
             'rm -f "$t/filler" "$t/filler2"\n'
             'mkdir "$after"; cp -a "$t/." "$after/"\n')


def namespace_prefix():
    unshare = shutil.which("unshare")
    if unshare is None or os.geteuid() != 0:
        return None
    probe = run(["sh", "-c", "mount -t tmpfs none /mnt && test -w /mnt"], {"PATH": SBIN_PATH},
                prefix=(unshare, "-m", "--propagation", "private"))
    return (unshare, "-m", "--propagation", "private") if probe[0] == 0 else None


def test_full_file_system():
    ns = namespace_prefix()
    if ns is None:
        return skip("full file system", "no private mount namespace for a small tmpfs")
    # The new script is longer than the old one, so emptying the old one frees too little.
    path = b"/full/" + b"d" * 20000 + b"/needle"
    new = script_for(path)
    case = "a full file system"
    print(f"-- {case}", flush=True)
    sc = Scratch()
    try:
        stage, target, after = (os.path.join(sc.root, n) for n in ("stage", "tmpfs", "after"))
        os.mkdir(stage)
        os.mkdir(target)
        listing = path + b"\r\n/full/other\r\n"
        for name, content in ((LIST, listing), (SCRIPT, OLD_SCRIPT)):
            with open(os.path.join(stage, name), "wb") as f:
                f.write(content)
        runs = [f"{PICKER} needle", LOAD, STORE]
        result = run(["sh", "-c", FULL_DISK, "sh", target, stage, after, *runs], {"PATH": SBIN_PATH}, prefix=ns)
        if not check(result[0] == 0, f"{case}: the namespace set-up failed: {result[2][:200]!r}"):
            return
        statuses = (read_text(after + ".rc") or "").split()
        check(statuses == ["0"] * len(runs), f"{case}: exit statuses {statuses} of {runs}")
        check_quiet_success(f"{case}: the runs", (0, read_bytes(after + ".out"), read_bytes(after + ".err")),
                            interpreter_reports=True)
        got = read_bytes(os.path.join(after, SCRIPT))
        check(got in (OLD_SCRIPT, new, None),
              f"{case}: a half-written jump script ({len(got or b'')} of {len(new)} bytes)")
        check(read_bytes(os.path.join(after, LIST)) == listing, f"{case}: the active list changed")
        names = sorted(os.listdir(after))
        check(all(n in (LIST, SCRIPT) for n in names), f"{case}: TEMP holds {names}")
    finally:
        sc.close()


# ---- list tools side by side -----------------------------------------------------------

def test_concurrent_list_tools():
    case = "concurrent list tools"
    print(f"-- {case}", flush=True)
    sc = Scratch()
    try:
        content = b"".join(b"/c/%04d/dir\r\n" % i for i in range(2000))
        sc.write(LIST, content)
        inode = os.stat(sc.list).st_ino
        stop = threading.Event()
        seen = []

        def watch():
            # The active list must be there, whole, at every moment.
            while not stop.is_set():
                try:
                    with open(sc.list, "rb") as f:
                        data = f.read()
                    if data != content:
                        seen.append(f"the active list held {len(data)} other bytes")
                except OSError as e:
                    seen.append(f"the active list could not be read: {e}")

        def one(i):
            return run([LOAD if i % 2 else STORE], sc.env())

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            with ThreadPoolExecutor(max_workers=16) as pool:
                results = list(pool.map(one, range(400)))
        finally:
            stop.set()
            watcher.join()
        bad = [r for r in results if r != (0, b"", b"")]
        check(not bad, f"{case}: {len(bad)} runs failed or printed, first {bad[:1]!r}")
        check(not seen, f"{case}: {seen[:3]}")
        check(read_bytes(sc.list) == content and os.stat(sc.list).st_ino == inode,
              f"{case}: the active list was changed or replaced")
        check(sc.names() == [LIST], f"{case}: TEMP holds {sc.names()}")
    finally:
        sc.close()


def main():
    for program in (PICKER, LOAD, STORE):
        if not os.access(program, os.X_OK):
            print(f"FAIL: no {program} (set DIRPICK_BIN_DIR)")
            return 1
    seed = int(os.environ.get("DIRPICK_FAULT_SEED", str(time.time_ns() % 1_000_000)))
    print(f"seed {seed} (DIRPICK_FAULT_SEED)", flush=True)
    test_menu_killed_by_signals(seed)
    test_file_size_limit()
    test_full_file_system()
    test_concurrent_list_tools()
    if failures:
        print(f"{len(failures)} check(s) failed (seed {seed})")
        return 1
    print("PASS" + (f" (skipped: {', '.join(skipped)})" if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
