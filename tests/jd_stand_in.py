#!/usr/bin/env python3
"""A stand-in for the parts of dirpick and jdtool that the built programs may not have yet:
the daily run (DIRPICK_DAILY=1 and print) and `jdtool --classic/--complete/--scan/--status`.

Installed (by jd_support.stand_ins) as `dirpick` and `jdtool` in a directory put first on
PATH, and only for what the built programs lack; everything else runs the built program.
A call does what the wrappers expect of the real one: the state directory from the built
`jdtool --home` (so it is checked as the real one checks it), a directory of its own for the
classic picker's files (removed afterwards, also after a signal), the path chosen on
descriptor 3 when it is open (else stdout), "jd: no match for WORDS" and 1 when nothing
matches, 130 after Ctrl+C.
"""

import os
import signal
import subprocess
import sys
import tempfile

BIN_DIR = os.environ["JD_STAND_IN_BIN"]
REAL_PICKER = os.path.join(BIN_DIR, "dirpick")
REAL_TOOL = os.path.join(BIN_DIR, "jdtool")
LIST, SCRIPT = b"Quor$5.00", b"Quor$5.bat"
PATH_MAX = os.pathconf("/", "PC_PATH_MAX") - 1


def state_directory():
    got = subprocess.run([REAL_TOOL, "--home"], stdout=subprocess.PIPE)
    if got.returncode != 0:
        sys.exit(got.returncode)
    return os.fsencode(got.stdout[:-1])


def lines(state):
    try:
        with open(os.path.join(state, LIST), "rb") as f:
            return [l.rstrip(b"\r") for l in f.read().split(b"\n") if l.rstrip(b"\r")]
    except OSError:
        return []


def matches(state, words):
    term = b" ".join(os.fsencode(w) for w in words).lower()
    return [l for l in lines(state) if term in l.rsplit(b"/", 1)[-1].lower()]


def hand_back(path):
    try:
        os.write(3, path + b"\n")
    except OSError:
        os.write(1, path + b"\n")


def refuse(message):
    os.write(2, b"jdtool: " + message + b"\n")
    sys.exit(1)


def classic_call(words, daily):
    state = state_directory()
    if not os.path.lexists(os.path.join(state, LIST)) or not lines(state):
        refuse(b"there is no usable list in " + state + b"; make one with: jd --scan")
    if daily and not matches(state, words):
        os.write(2, b"jd: no match for " + " ".join(words).encode() + b"\n")
        sys.exit(1)
    call = tempfile.mkdtemp(prefix=b"jd.", dir=state)

    def clean_up(signo=None, frame=None):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        for name in os.listdir(call):
            os.unlink(os.path.join(call, name))
        os.rmdir(call)
        if signo is not None:
            os._exit(128 + signo)

    for signo in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signo, clean_up)
    signal.signal(signal.SIGTSTP, signal.SIG_IGN)  # a stopped call would lose the jump
    os.symlink(os.path.join(state, LIST), os.path.join(os.fsencode(call), LIST))
    env = dict(os.environ, TEMP=call)
    env.pop("DIRPICK_DAILY", None)
    env.pop("temp", None)
    status = subprocess.run([REAL_PICKER, *words], env=env, pass_fds=()).returncode
    script = os.path.join(call, SCRIPT)
    content = None
    if os.path.isfile(script) and not os.path.islink(script):
        with open(script, "rb") as f:
            content = f.read()
    clean_up()
    if status < 0:
        sys.exit(128 - status)
    if content is None:
        sys.exit(status or 1)
    line = content.split(b"\n")[1].rstrip(b"\r")
    path = line[4:-1].replace(b"%%", b"%").replace(b'""', b'"')
    if b"\0" in content:
        refuse(b"the path picked holds a NUL byte: refused")
    if len(path) > PATH_MAX:
        refuse(b"the path picked is longer than the system path limit (%d bytes): refused" % PATH_MAX)
    hand_back(path)


def complete(word):
    state = state_directory()
    seen = []
    for line in lines(state):
        name = line.rsplit(b"/", 1)[-1]
        if word.lower() in name.lower() and name not in seen:
            seen.append(name)
    sys.stdout.buffer.write(b"".join(n + b"\n" for n in seen))


def scan(arguments):
    state = os.fsdecode(state_directory())
    roots = [a for a in arguments if a != "--add"]
    env = dict(os.environ, TEMP=state)
    status = subprocess.run(["listscan", *roots], env=env).returncode
    if status == 0:
        status = subprocess.run(["liststore"], env=env).returncode
    sys.exit(status)


def main():
    name, args = os.path.basename(sys.argv[0]), sys.argv[1:]
    daily = os.environ.get("DIRPICK_DAILY", "")
    if name == "dirpick" and daily == "print":
        found = matches(state_directory(), args)
        if not found:
            os.write(2, b"jd: no match for " + " ".join(args).encode() + b"\n")
            sys.exit(1)
        hand_back(found[0])
    elif name == "dirpick" and daily:
        classic_call(args, daily=True)
    elif name == "jdtool" and args[:1] == ["--classic"]:
        classic_call(args[1:], daily=False)
    elif name == "jdtool" and args[:1] == ["--complete"] and len(args) == 2:
        complete(os.fsencode(args[1]))
    elif name == "jdtool" and args[:1] == ["--scan"]:
        scan(args[1:])
    elif name == "jdtool" and args == ["--status"]:
        state = state_directory()
        print(f"files: {os.fsdecode(state)}\nlist: {len(lines(state))} lines")
    else:
        os.execv(REAL_PICKER if name == "dirpick" else REAL_TOOL, [name, *args])


if __name__ == "__main__":
    main()
