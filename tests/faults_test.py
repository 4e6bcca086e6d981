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

Signals in the middle of a write are in signals_test.py.
"""

import os
import random
import resource
import shutil
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from e2e_support import (LIST, LOAD, OLD_SCRIPT, PICKER, SCRIPT, STORE, PROBE, Scratch, SCRIPT_FAILED, Suite, Tmux,
                         check, check_quiet_run, exit_status, main,
                         namespace_prefix, read_bytes, read_text, run, script_for, skip,
                         tty_modes, wait_for)

SBIN_PATH = "/usr/bin:/bin:/usr/sbin:/sbin"


class FaultScratch(Scratch):
    path = SBIN_PATH

    def __init__(self):
        super().__init__("dirpick-faults-")


# ---- the menu killed by signals --------------------------------------------------------

SIGNALS = [("SIGTERM", 15), ("SIGHUP", 1), ("SIGINT", 2)]
MOMENTS = ["starting", "waiting", "amid keys"]


def start_menu(server, temp):
    """A pane whose sh records the tty modes around dirpick; dirpick's pid is exec'd into."""
    return server.recorded(f"sh -c 'echo $$ > \"$0/pid\"; TEMP=\"$1\" exec \"$2\" src' \"$out\" '{temp}' '{PICKER}'")


def test_menu_killed_by_signals(seed):
    if shutil.which("tmux") is None:
        return skip("menu killed by signals", "tmux is not installed")
    rng = random.Random(seed)
    sc = FaultScratch()
    server = Tmux(sc.root)
    try:
        sc.write(LIST, b"".join(b"/w/p%02d/src\r\n" % i for i in range(30)))
        for signame, signo in SIGNALS:
            for moment in MOMENTS:
                case = f"{signame} while {moment}"
                print(f"-- {case}", flush=True)
                sc.plant_old_script()
                session, out = start_menu(server, sc.temp)
                pid = wait_for(lambda: read_text(f"{out}/pid"), interval=0.02)
                if not check(pid, f"{case}: dirpick started"):
                    continue
                if moment == "starting":
                    time.sleep(rng.uniform(0, 0.05))
                else:
                    check(wait_for(lambda: "/w/p01/src" in session.capture()),
                          f"{case}: the menu shows")
                    if moment == "waiting":
                        time.sleep(rng.uniform(0, 0.5))
                    else:
                        keys = [rng.choice(["Down", "Up", "Right", "Left", "x"]) for _ in range(rng.randint(5, 40))]
                        session.keys(*keys)
                        time.sleep(rng.uniform(0, 0.02))
                os.kill(int(pid), signo)
                rc = wait_for(lambda: exit_status(out))
                check(rc == str(128 + signo), f"{case}: ended with status {rc}, expected death by the signal")
                before, after = tty_modes(out)
                check(before and before == after, f"{case}: tty modes {before} before, {after} after")
                check(sc.old_script_untouched(), f"{case}: the jump script changed: {read_bytes(sc.script)!r}")
                check(sc.names() == sorted([LIST, SCRIPT]), f"{case}: TEMP holds {sc.names()}")
                session.close()
    finally:
        server.close()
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
        sc = FaultScratch()
        try:
            sc.write(LIST, path + b"\r\n/f/other\r\n")
            sc.write(SCRIPT, OLD_SCRIPT)
            # Every limit is short of the new script, which is then reported.
            check_quiet_run(case, run([PICKER, "needle"], sc.env(), preexec=file_size_limit(limit)),
                            status=SCRIPT_FAILED)
            check_script_whole(case, sc, new)
            # The probe file is the one file the interpreter writes for the list tools.
            content = read_bytes(sc.list)
            for tool in (LOAD, STORE):
                tool_case = f"{os.path.basename(tool)} under a file size limit of {limit} bytes"
                check_quiet_run(tool_case, run([tool], sc.env(), preexec=file_size_limit(limit)),
                                report_names=(PROBE,))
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


def test_full_file_system():
    ns = namespace_prefix()
    if ns is None:
        return skip("full file system", "no private mount namespace for a small tmpfs")
    # The new script is longer than the old one, so emptying the old one frees too little.
    path = b"/full/" + b"d" * 20000 + b"/needle"
    new = script_for(path)
    case = "a full file system"
    print(f"-- {case}", flush=True)
    sc = FaultScratch()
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
        # dirpick reports the script it could not write; the list tools end 0.
        check(statuses == [str(SCRIPT_FAILED), "0", "0"], f"{case}: exit statuses {statuses} of {runs}")
        check_quiet_run(f"{case}: the runs", (0, read_bytes(after + ".out"), read_bytes(after + ".err")),
                        report_names=(PROBE,))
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
    sc = FaultScratch()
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


class FaultsTest(Suite):
    programs = (PICKER, LOAD, STORE)
    seeded = True
    cases = (test_menu_killed_by_signals, test_file_size_limit, test_full_file_system, test_concurrent_list_tools)


if __name__ == "__main__":
    sys.exit(main())
