"""End-to-end tests of listscan, the scanner that makes the active list: a fixture tree of odd
names (exact bytes, order and counts), agreement with find on /usr and on a generated tree of
200,000 directories, the command line and its exit statuses, the failures that keep the older
list (an unreadable or empty root, file handles run out), exclusions, a FIFO at the list's
name, a 2,000-deep chain, a parent swapped for a link mid-walk, the progress line in tmux
under bash and zsh, and the faults (Ctrl+C, SIGTERM, a file size limit, a full file system,
two runs at once) that must leave the older list as it was."""

import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

from e2e_support import (BIN_DIR, LIST, NOBODY, Scratch, Suite, Tmux, User, as_nobody, check, fail, main,
                         namespace_prefix, read_bytes, run, skip, wait_for)

SCAN = os.path.join(BIN_DIR, "listscan")
MAKE_TREE = os.path.join(BIN_DIR, "make_tree")
OLD_LIST = b"C:\\old\\list\r\n/older/line\r\n"
GENERATED = 200_000
SUMMARY = re.compile(r"^listscan: (\d+) director(?:y|ies) in \d+\.\d\d s(?:; left out (.*))?; list (.*)$")


# ---- the order of the lines, said directly ---------------------------------------------

def name_key(name):
    """Names sorted by their bytes with a-z taken as A-Z, ties by the bytes themselves."""
    return (name.upper(), name)  # bytes.upper() changes a-z only


def ordered(root, paths):
    """paths (absolute, below root) in the list's order: a directory's children together,
    sorted, then the same for each of them."""
    children = {}
    for p in paths:
        parent, _, name = p.rpartition(b"/")
        children.setdefault(parent or b"/", []).append(name)
    out = []

    def visit(directory):
        names = sorted(children.get(directory, []), key=name_key)
        kids = [(directory if directory != b"/" else b"") + b"/" + n for n in names]
        out.extend(kids)
        for k in kids:
            visit(k)

    sys.setrecursionlimit(10000)
    visit(root.rstrip(b"/") or b"/")
    return out


def list_lines(path):
    data = read_bytes(path)
    if data is None:
        return None
    if data and not data.endswith(b"\r\n"):
        fail(f"{path}: the last line has no CR LF")
    lines = data.split(b"\r\n")[:-1] if data else []
    check(all(b"\n" not in line for line in lines), f"{path}: a line holds an LF that is no CR LF line end")
    return lines


def summary_of(err):
    """(directories, {left-out reason: count}, list path) from the summary on stderr, its lines
    (each within 79 columns but for the list's path) joined."""
    lines = err.decode(errors="replace").splitlines()
    starts = [i for i, line in enumerate(lines) if line.startswith("listscan: ")]
    if starts:
        summary = lines[starts[-1]:]
        if any(len(line) > 79 and not line.startswith("  list ") for line in summary):
            fail(f"the summary is wider than 80 columns: {summary!r}")
        lines = [" ".join(line.strip() for line in summary)]
    match = SUMMARY.match(lines[-1]) if lines else None
    if not match:
        return None
    left = {}
    for part in (match.group(2) or "").split(", "):
        if part:
            count, _, reason = part.partition(" ")
            left[reason] = int(count)
    return int(match.group(1)), left, match.group(3)


def find_lines(root):
    """What find -mindepth 1 -xdev -type d prints, less what listscan leaves out: hidden
    directories and what is below them, names no line can hold, mount points."""
    out = subprocess.run(["find", root, "-mindepth", "1", "-xdev", "-type", "d", "-print0"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    device = os.stat(root).st_dev
    kept = []
    for p in out.split(b"\0")[:-1]:
        below = p[len(root.rstrip(b"/")) + 1:].split(b"/")
        if any(c.startswith(b".") or b"\n" in c or c.endswith(b"\r") for c in below):
            continue
        if os.lstat(p).st_dev != device:
            continue
        kept.append(p)
    return kept


# ---- the fixture tree ----------------------------------------------------------------------

DEEP = b"/".join([b"deep"] * 100)
LONG = b"long/" + b"/".join([b"L" * 250] * 18)  # longer than PATH_MAX
PATH_MAX = os.pathconf("/", "PC_PATH_MAX")

# (path below the fixture root, kind, link target). Kinds: dir is listed; hidden, unfit and
# unreadable are left out and counted, with nothing below them walked; below is a directory
# under one of those; link and file are not directories of the list.
FIXTURE = [
    (b"plain", "dir", None), (b"plain/inner", "dir", None),
    (b" blank", "dir", None), (b"trailing blank ", "dir", None), (b"tab\there", "dir", None),
    (b"-lead", "dir", None), (b"--all", "dir", None), (b"dol$lar", "dir", None),
    (b"Quor$5.00", "dir", None), (b"per%cent%", "dir", None), (b"%TEMP%", "dir", None),
    (b'quo"te', "dir", None), (b"it's", "dir", None), (b"back\\slash", "dir", None),
    (b"semi;colon&amp", "dir", None), (b"star*quest?", "dir", None),
    ("ünïcødé 日本".encode(), "dir", None), (b"latin\xe9\xff", "dir", None),
    (b"esc\x1b[2J", "dir", None), (b"in\rside", "dir", None),
    (b"Upper", "dir", None), (b"lower", "dir", None), (b"_under", "dir", None), (b"Zed", "dir", None),
    (b"n" * 255, "dir", None), (b"n" * 255 + b"/" + b"m" * 255, "dir", None),
    *[(b"/".join([b"deep"] * k), "dir", None) for k in range(1, 101)],
    *[(LONG.rsplit(b"/", 18 - k)[0], "dir", None) for k in range(0, 19)],
    (b"line\nfeed", "unfit", None), (b"line\nfeed/below", "below", None),
    (b"ends\r", "unfit", None), (b"ends\r/below", "below", None),
    (b".hidden", "hidden", None), (b".hidden/below", "below", None),
    (b"locked", "unreadable", None), (b"locked/below", "below", None),
    (b"link", "link", b"plain"), (b"loopa", "link", b"loopb"), (b"loopb", "link", b"loopa"),
    (b"up", "link", b".."), (b"plain/file.txt", "file", None),
]


def make_path(root, relative, make):
    """Makes the last component of root/relative with make(name, dir_fd), going down a
    piece at a time (the path may be longer than the system takes in one call)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        parts = relative.split(b"/")
        for part in parts[:-1]:
            nxt = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        make(parts[-1], fd)
    finally:
        os.close(fd)


def make_fixture(root):
    os.mkdir(root)
    os.chmod(root, 0o755)
    for relative, kind, target in FIXTURE:
        if kind == "link":
            make_path(root, relative, lambda name, fd, t=target: os.symlink(t, name, dir_fd=fd))
        elif kind == "file":
            make_path(root, relative, lambda name, fd: os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644,
                                                                         dir_fd=fd)))
        else:
            make_path(root, relative, lambda name, fd: os.mkdir(name, 0o755, dir_fd=fd))
    os.chmod(os.path.join(root, b"locked"), 0)


def fixture_expected(root, all_, locked_readable):
    listed = {"dir"} | ({"hidden"} if all_ else set()) | ({"unreadable"} if locked_readable else set())
    paths = []
    for relative, kind, _ in FIXTURE:
        if kind in listed or (kind == "below" and relative.startswith(b".hidden/") and all_) or \
                (kind == "below" and relative.startswith(b"locked/") and locked_readable):
            paths.append(root + b"/" + relative)
    # The first path of the long chain past the system's limit is counted, nothing below it walked.
    counts = {"links": 4, "names no line can hold": 2, "path too long": 1}
    paths = [p for p in paths if len(p) < PATH_MAX]
    if not all_:
        counts["hidden"] = 1
    if not locked_readable:
        counts["unreadable"] = 1
    return ordered(root, paths), counts


def test_fixture(sc, fixture):
    nobody = as_nobody()
    if nobody is None:
        skip("fixture: unreadable directory", "root reads every directory and no setpriv can drop to another user")
    prefix = nobody or ()
    os.chown(sc.temp, NOBODY if prefix else os.geteuid(), NOBODY if prefix else os.getegid())
    os.chmod(sc.root, 0o755)
    for all_ in (False, True):
        case = f"fixture{' --all' if all_ else ''}"
        sc.write(LIST, OLD_LIST)
        if prefix:
            os.chown(sc.list, NOBODY, NOBODY)
        status, out, err = run([SCAN, *(["--all"] if all_ else []), fixture], sc.env(), prefix=prefix)
        check(status == 0, f"{case}: exit status {status}, stderr {err[-300:]!r}")
        check(out == b"", f"{case}: printed {out[:100]!r} on stdout")
        expected, counts = fixture_expected(fixture, all_, locked_readable=not prefix)
        lines = list_lines(sc.list)
        if lines != expected:
            extra = [x for x in lines or [] if x not in expected][:5]
            missing = [x for x in expected if x not in (lines or [])][:5]
            fail(f"{case}: the list differs: {len(lines or [])} lines, {len(expected)} expected; "
                 f"extra {extra!r}, missing {missing!r}")
            if not extra and not missing:
                first = next(i for i, (a, b) in enumerate(zip(lines, expected)) if a != b)
                fail(f"{case}: order differs at line {first}: {lines[first]!r}, expected {expected[first]!r}")
        summary = summary_of(err)
        if check(summary is not None, f"{case}: no summary in {err[-300:]!r}"):
            directories, left, path = summary
            check(directories == len(expected), f"{case}: summary counts {directories}, list has {len(expected)}")
            check(left == counts, f"{case}: left out {left}, expected {counts}")
            check(path.encode() == sc.list.encode(), f"{case}: summary names {path!r}")
        check(sc.names() == [LIST], f"{case}: TEMP holds {sc.names()}")
    # The later cases run as this user again, and a list of another user is never replaced.
    os.chown(sc.temp, os.geteuid(), os.getegid())
    os.chown(sc.list, os.geteuid(), os.getegid())


# ---- agreement with find -------------------------------------------------------------------

def test_like_find(sc, root, case):
    status, out, err = run([SCAN, root], sc.env())
    if not check(status == 0, f"{case}: exit status {status}, stderr {err[-300:]!r}"):
        return None
    lines = list_lines(sc.list)
    expected = find_lines(root.encode())
    if set(lines) != set(expected):
        extra = sorted(set(lines) - set(expected))[:5]
        missing = sorted(set(expected) - set(lines))[:5]
        fail(f"{case}: {len(lines)} lines, find gives {len(expected)}; extra {extra!r}, missing {missing!r}")
    check(len(lines) == len(set(lines)), f"{case}: a line is listed twice")
    check(lines == ordered(root.encode(), lines), f"{case}: the lines are not in the list's order")
    summary = summary_of(err)
    check(summary is not None and summary[0] == len(lines), f"{case}: summary {err[-200:]!r}")
    return read_bytes(sc.list)


def generated_tree(work):
    """A tree of GENERATED directories made by make_tree on a file system in memory when there
    is one (removing 200,000 directories from a disk takes minutes), else None."""
    for base in ("/dev/shm", work):
        if os.path.isdir(base) and os.access(base, os.W_OK) and shutil.disk_usage(base).free > (1 << 30):
            tree = os.path.join(base, f"listscan-tree-{os.getpid()}")
            shutil.rmtree(tree, ignore_errors=True)
            if subprocess.run([MAKE_TREE, tree, str(GENERATED)]).returncode == 0:
                return tree
    return None


# ---- the command line ----------------------------------------------------------------------

def test_command_line(sc, fixture):
    file_root = os.path.join(sc.root, "a file")
    with open(file_root, "wb"):
        pass
    env = sc.env()
    no_temp = {"PATH": Scratch.path}
    missing = sc.env(TEMP=os.path.join(sc.root, "no such dir"))
    temp_file = sc.env(TEMP=file_root)
    # arguments, environment, exit status, text on stderr (None: nothing), list written
    cases = [
        (["--help"], env, 0, None, False),
        (["--version"], env, 0, None, False),
        (["--bogus"], env, 2, "unknown option '--bogus'", False),
        (["-q", fixture], env, 2, "unknown option '-q'", False),
        ([fixture, os.path.join(sc.root, "missing")], env, 2, "no such directory", False),
        ([file_root], env, 2, "not a directory", False),
        ([fixture], no_temp, 1, "TEMP is not set", False),
        ([fixture], missing, 1, "it does not exist", False),
        ([fixture], temp_file, 1, "it is not a directory", False),
        (["--quiet", fixture], env, 0, None, True),
        (["--quiet", "--", fixture], env, 0, None, True),
        ([fixture], {"PATH": Scratch.path, "temp": sc.temp}, 0, "list " + sc.list, True),
    ]
    for arguments, environment, expected, text, written in cases:
        case = f"listscan {' '.join(arguments)}" + (" (no TEMP)" if "TEMP" not in environment else "")
        sc.write(LIST, OLD_LIST)
        status, out, err = run([SCAN, *arguments], environment, cwd=sc.root)
        check(status == expected, f"{case}: exit status {status}, expected {expected}; stderr {err[-200:]!r}")
        if text is None:
            check(err == b"", f"{case}: printed {err[-200:]!r} on stderr")
        else:
            check(text in err.decode(errors="replace"), f"{case}: stderr {err[-200:]!r} lacks {text!r}")
        if arguments == ["--help"]:
            check(out.startswith(b"Usage: listscan [OPTIONS] [ROOT...]"), f"{case}: stdout {out[:80]!r}")
            wide = [line for line in out.decode().splitlines() if len(line) > 80]
            check(not wide, f"{case}: lines wider than 80 columns: {wide!r}")
        elif arguments == ["--version"]:
            check(re.match(rb"^listscan \d+\.\d+\.\d+\n$", out) is not None, f"{case}: stdout {out!r}")
        else:
            check(out == b"", f"{case}: printed {out[:80]!r} on stdout")
        if written:
            check(read_bytes(sc.list) != OLD_LIST, f"{case}: the list was not written")
        else:
            check(read_bytes(sc.list) == OLD_LIST, f"{case}: the older list changed")
        check(sc.names() == [LIST], f"{case}: TEMP holds {sc.names()}")
        check(sorted(os.listdir(sc.root)) == sorted(["a file", "fixture", "temp"]),
              f"{case}: the scratch directory holds {os.listdir(sc.root)}")

    # The same tree named every way gives the same bytes; no root means the home directory.
    run([SCAN, fixture], env)
    reference = read_bytes(sc.list)
    for arguments, cwd, environment in [
        (["fixture"], sc.root, env),
        (["./fixture/"], sc.root, env),
        ([sc.root + "//fixture/."], "/", env),
        (["../fixture"], sc.temp, env),
        ([], "/", sc.env(HOME=fixture)),
    ]:
        sc.write(LIST, OLD_LIST)
        status, _, err = run([SCAN, *arguments], environment, cwd=cwd)
        check(status == 0 and read_bytes(sc.list) == reference,
              f"listscan {' '.join(arguments) or '(HOME)'} from {cwd}: status {status}, list differs "
              f"from the one for the absolute path; {err[-200:]!r}")

    # A root that is itself a symbolic link (a home directory may be one) is walked, and the
    # lines begin with the name it was given.
    alias = os.path.join(sc.root, "alias")
    os.symlink(fixture, alias)
    status, _, err = run([SCAN, alias], env)
    check(status == 0 and read_bytes(sc.list) == reference.replace(fixture.encode(), alias.encode()),
          f"root through a symbolic link: status {status}, {err[-200:]!r}")
    os.remove(alias)

    # A symbolic link planted at the list's name is not followed.
    target = os.path.join(sc.root, "a file")
    os.remove(sc.list)
    os.symlink(target, sc.list)
    status, _, err = run([SCAN, fixture], env)
    check(status == 1 and os.path.islink(sc.list) and read_bytes(target) == b"",
          f"planted link at the list: status {status}, {err[-200:]!r}")
    os.remove(sc.list)

    # TEMP that this user cannot write.
    nobody = as_nobody()
    if nobody is None:
        skip("read-only TEMP", "root writes everywhere and no setpriv can drop to another user")
    else:
        os.chown(sc.temp, 0, 0)
        os.chmod(sc.temp, 0o755)
        sc.write(LIST, OLD_LIST)
        status, _, err = run([SCAN, fixture], env, prefix=nobody)
        check(status == 1 and b"cannot write the list in TEMP" in err and read_bytes(sc.list) == OLD_LIST,
              f"read-only TEMP: status {status}, {err[-200:]!r}")


def interactive(tmux, shell, width, height):
    """A session running shell interactively without start-up files, ready for a command."""
    argv = {"bash": ["bash", "--norc", "--noprofile", "-i"], "zsh": ["zsh", "-f", "-i"]}[shell]
    session = tmux.session(["env", "PS1=$ ", "PROMPT=$ ", *argv], width, height)
    wait_for(lambda: "$" in session.capture())
    return session


# ---- the terminal --------------------------------------------------------------------------

def test_progress(sc, tree, tmux):
    shells = [s for s in ("bash", "zsh") if shutil.which(s)]
    for shell in shells:
        for width, height in ((80, 25), (40, 10)):
            case = f"progress in {shell} {width}x{height}"
            rc = os.path.join(sc.root, "rc")
            if os.path.exists(rc):
                os.remove(rc)
            session = interactive(tmux, shell, width, height)
            session.type(f"TEMP='{sc.temp}' '{SCAN}' '{tree}' '{tree}'; echo $? > '{rc}'")
            seen = []
            while not os.path.exists(rc):
                rows = session.capture().split("\n")
                seen.append([r for r in rows if "directories" in r])
                time.sleep(0.02)
                if len(seen) > 3000:
                    break
            check(read_bytes(rc) == b"0\n", f"{case}: exit status {read_bytes(rc)!r}")
            for rows in seen:
                progress = [r for r in rows if not r.startswith(("listscan:", "  "))]  # not the summary
                check(len(progress) <= 1, f"{case}: several progress rows at once: {progress}")
                for r in progress:
                    check(len(r.rstrip()) <= width - 1, f"{case}: progress row wider than the pane: {r!r}")
            check(any(rows for rows in seen[:-1]), f"{case}: no progress line was ever shown")
            final = session.capture().split("\n")
            joined = "".join(r.rstrip("\n") for r in final)
            check("listscan: " in joined and re.search(r";\s+list ", joined), f"{case}: no summary on the screen: {final}")
            check(not any(re.search(r"^\d+ director", r) for r in final),
                  f"{case}: the progress line stayed: {final}")
            session.close()


# ---- faults --------------------------------------------------------------------------------

def only_the_list(sc, case):
    check(read_bytes(sc.list) == OLD_LIST, f"{case}: the older list changed")
    left = [n for n in sc.names() if n != LIST]
    check(not left, f"{case}: TEMP holds {left}")
    for name in left:
        os.remove(os.path.join(sc.temp, name))


def test_interrupts(sc, tree, tmux):
    # Ctrl+C typed in the terminal while the walk goes on; SIGTERM and SIGHUP sent to it.
    rc = os.path.join(sc.root, "rc")
    for attempt in range(3):
        sc.write(LIST, OLD_LIST)
        if os.path.exists(rc):
            os.remove(rc)
        session = interactive(tmux, "bash", 80, 25)
        session.type(f"TEMP='{sc.temp}' '{SCAN}' {' '.join([repr(tree)] * 6)}")
        shown = wait_for(lambda: "directories" in session.capture(), seconds=20, interval=0.01)
        session.keys("C-c")
        # Ctrl+C abandons the rest of a command line, so the status is asked for afterwards.
        wait_for(lambda: session.capture().rstrip().endswith("$"))
        session.type(f"echo $? > '{rc}'")
        wait_for(lambda: os.path.exists(rc))
        status = read_bytes(rc)
        session.close()
        if status == b"0\n" or not shown:
            continue  # the walk ended before the key arrived
        check(status == b"130\n", f"Ctrl+C: exit status {status!r}")
        only_the_list(sc, "Ctrl+C mid-walk")
        break
    else:
        skip("Ctrl+C mid-walk", "every walk ended before Ctrl+C arrived")

    # Signals sent while the list is written (it has no name until the walk ends, where the
    # file system allows): SIGKILL, which no handler sees, at random moments of the walk.
    argv = [SCAN, *[tree] * 6]
    began = time.monotonic()
    subprocess.run(argv, env=sc.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    walk = time.monotonic() - began
    whole = read_bytes(sc.list)
    seed = int(os.environ.get("DIRPICK_FAULT_SEED") or time.time_ns() % 1000000)
    print(f"   signal moments from seed {seed}", flush=True)
    rng = random.Random(seed)
    moments = [(signum, 0.5) for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)]
    moments += [(signal.SIGKILL, rng.uniform(0.05, 1.0)) for _ in range(10)]
    for signum, moment in moments:
        case = f"{signal.Signals(signum).name} mid-walk, at {moment:.2f} of it"
        sc.write(LIST, OLD_LIST)
        p = subprocess.Popen(argv, env=sc.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(walk * moment)
        p.send_signal(signum)
        status = p.wait(timeout=120)
        if status == 0:
            # The whole walk was written: a complete list in place of the older one.
            check(read_bytes(sc.list) != OLD_LIST and sc.names() == [LIST], f"{case}: TEMP holds {sc.names()}")
            continue
        check(status == -signum, f"{case}: ended with {status}")
        if read_bytes(sc.list) == whole:
            # Killed after the whole list was put in place, before the process ended.
            check(sc.names() == [LIST], f"{case}: TEMP holds {sc.names()}")
            continue
        only_the_list(sc, case)


def test_size_limit(sc, root):
    run([SCAN, root], sc.env())
    size = len(read_bytes(sc.list) or b"")
    for limit in (0, 100, 8192, size - 1):
        case = f"file size limit {limit}"
        sc.write(LIST, OLD_LIST)

        def limited(n=limit):
            resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))

        status, _, err = run([SCAN, root], sc.env(), preexec=limited)
        check(status == 1 and b"could not be written" in err, f"{case}: status {status}, {err[-200:]!r}")
        only_the_list(sc, case)


def test_full_file_system(sc, root):
    prefix = namespace_prefix()
    if prefix is None:
        skip("full file system", "no private mount namespace (needs root and unshare)")
        return
    old = os.path.join(sc.root, "old list")
    with open(old, "wb") as f:
        f.write(OLD_LIST)
    script = ("mount -t tmpfs -o size=256k none \"$TEMP\" || exit 9\n"
              "cp \"$OLD\" \"$TEMP/$NAME\"\n"
              "head -c 200000 /dev/zero > \"$TEMP/filler\" 2>/dev/null\n"
              "\"$SCAN\" \"$ROOT\"; echo \"rc=$?\"\n"
              "cmp -s \"$OLD\" \"$TEMP/$NAME\" && echo same\n"
              "ls -A \"$TEMP\"\n")
    env = sc.env(OLD=old, NAME=LIST, SCAN=SCAN, ROOT=root)
    status, out, err = run(["sh", "-c", script], env, prefix=prefix)
    lines = out.decode(errors="replace").splitlines()
    check(status == 0 and lines[:1] == ["rc=1"], f"full file system: {lines[:1]}, {err[-300:]!r}")
    check(lines[1:2] == ["same"], "full file system: the older list changed")
    check(sorted(lines[2:]) == sorted([LIST, "filler"]), f"full file system: TEMP holds {lines[2:]}")
    check(b"could not be written" in err, f"full file system: stderr {err[-300:]!r}")


def test_two_at_once(sc, root, reference):
    for attempt in range(3):
        sc.write(LIST, OLD_LIST)
        runs = [subprocess.Popen([SCAN, "--quiet", root], env=sc.env(), stderr=subprocess.PIPE) for _ in range(2)]
        statuses = [p.wait(timeout=120) for p in runs]
        errors = [p.stderr.read() for p in runs]
        check(statuses == [0, 0], f"two at once: statuses {statuses}, {errors}")
        check(read_bytes(sc.list) == reference, "two at once: the list is not one complete list")
        check(sc.names() == [LIST], f"two at once: TEMP holds {sc.names()}")


# ---- a scan never makes the list worse; hostile trees -------------------------------------

def test_never_worse(sc, user):
    """Failures that must leave the older list byte for byte and give status 1 with a message,
    run as the test's user (TEMP and the trees its own but for the unreadable root)."""
    base = os.path.join(sc.root, "worse")
    temp = os.path.join(base, "temp")
    lst = os.path.join(temp, LIST)
    for d in ("temp", "tree/a/b", "tree/c", "empty", "hidden/.only", "locked/inside"):
        os.makedirs(os.path.join(base, d))
    os.chmod(sc.root, 0o755)
    for dirpath, dirnames, filenames in os.walk(base):
        os.chown(dirpath, user.entry.pw_uid, user.entry.pw_gid)
    locked = os.path.join(base, "locked")
    os.chown(locked, 0, 0)
    os.chmod(locked, 0o700)
    env = {"PATH": Scratch.path, "TEMP": temp}
    tree = os.path.join(base, "tree")

    def nofile(n):
        return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))

    # (case, arguments, preexec, text of the message)
    cases = [
        ("unreadable root", [locked], None, "cannot read the root"),
        ("unreadable root among others", [tree, locked], None, "cannot read the root"),
        ("empty root", [os.path.join(base, "empty")], None, "no directory below the root"),
        ("root with only hidden directories", [os.path.join(base, "hidden")], None, "no directory below the root"),
        ("ulimit -n 8", ["/usr"], nofile(8), "Too many open files"),
    ]
    for case, arguments, preexec, text in cases:
        with open(lst, "wb") as f:
            f.write(OLD_LIST)
        os.chown(lst, user.entry.pw_uid, user.entry.pw_gid)
        status, out, err = run([SCAN, *arguments], env, prefix=user.prefix, preexec=preexec)
        if preexec is not None and b"runtime error: " in err and b"does not point to an object of type" in err:
            # A sanitizer build checks an object's type through a pipe, which it cannot open
            # either once the handles have run out: every virtual call or member access of a
            # polymorphic object (a thread's own state among them) is then reported.
            check(read_bytes(lst) == OLD_LIST, f"{case}: the older list changed")
            skip(case, "the sanitizer itself runs out of file handles")
            continue
        check(status == 1, f"{case}: exit status {status}, expected 1; {err[-300:]!r}")
        check(text.encode() in err and b"the older list stays" in err, f"{case}: stderr {err[-300:]!r} lacks {text!r}")
        check(read_bytes(lst) == OLD_LIST, f"{case}: the older list changed")
        check(sorted(os.listdir(temp)) == [LIST], f"{case}: TEMP holds {os.listdir(temp)}")
    # An unreadable directory below a root stays a counted omission.
    status, _, err = run([SCAN, base], env, prefix=user.prefix)
    summary = summary_of(err)
    check(status == 0 and summary is not None and summary[1].get("unreadable") == 1,
          f"unreadable directory below the root: status {status}, {err[-300:]!r}")
    check(os.path.join(base, "locked").encode() not in (read_bytes(lst) or b""), "the unreadable directory is listed")


def test_exclude(sc):
    """--exclude leaves out every directory the pattern names and all below it, and counts it."""
    base = os.path.join(sc.root, "excl")
    for d in ("app/node_modules/dep/node_modules/x", "app/src/node_modules", "app/build/out", "lib/build",
              "node_modules/y", "keep/Node_Modules"):
        os.makedirs(os.path.join(base, d))
    # (arguments, the components no line may hold, the excluded count)
    cases = [
        (["--exclude", "node_modules"], [b"node_modules"], 3),
        (["--exclude=node_*", "--exclude", base + "/app/build"], [b"node_modules", b"out"], 4),
        (["--exclude", "*/build"], [b"build"], 2),
    ]
    for arguments, absent, excluded in cases:
        case = f"listscan {' '.join(arguments)}"
        status, _, err = run([SCAN, *arguments, base], sc.env())
        lines = list_lines(sc.list) or []
        check(status == 0, f"{case}: status {status}, {err[-300:]!r}")
        bad = [x for x in lines if any(part in absent for part in x.split(b"/"))]
        check(not bad and lines, f"{case}: lines {bad[:3]!r} were not left out")
        check(os.path.join(base, "keep/Node_Modules").encode() in lines, f"{case}: a directory not matched is gone")
        summary = summary_of(err)
        check(summary is not None and summary[1].get("excluded") == excluded,
              f"{case}: summary {err[-300:]!r}, {excluded} excluded expected")


SWAP_RUNS = int(os.environ.get("DIRPICK_SWAP_RUNS", "100"))

RACER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(x) for x in sys.argv[1:3])
while True:
    libc.renameat2(-100, a, -100, b, 2)  # AT_FDCWD, RENAME_EXCHANGE
"""


def test_parent_swap(sc):
    """A directory swapped again and again with a symbolic link to /etc while listscan walks:
    no run lists anything outside the root. Its subdirectories bear the names of directories
    in /etc, so a walk that follows the link reads them there."""
    base = os.path.join(sc.root, "swap")
    etc = sorted(n for n in os.listdir("/etc") if not n.startswith(".") and os.path.isdir(os.path.join("/etc", n))
                 and not os.path.islink(os.path.join("/etc", n)) and os.listdir(os.path.join("/etc", n)))
    check(len(etc) >= 5, f"parent swap: /etc has only {len(etc)} directories to mirror")
    names = {b"a", b"link"} | {f"q{j}".encode() for j in range(10)}
    for n in etc[:40]:
        for j in range(10):
            os.makedirs(os.path.join(base, "a", n, f"q{j}"))
        names.add(n.encode())
    os.symlink("/etc", os.path.join(base, "link"))
    racer = subprocess.Popen([sys.executable, "-c", RACER, os.path.join(base, "a"), os.path.join(base, "link")])
    outside = 0
    try:
        for n in range(SWAP_RUNS):
            run([SCAN, "--quiet", base], sc.env())
            lines = list_lines(sc.list) or []
            strays = [x for x in lines if not x.startswith(base.encode() + b"/") or
                      any(part not in names for part in x[len(base) + 1:].split(b"/"))]
            if strays:
                outside += 1
                if outside == 1:
                    fail(f"parent swap: run {n} lists {strays[:3]!r}")
    finally:
        racer.kill()
        racer.wait()
    check(outside == 0, f"parent swap: {outside} of {SWAP_RUNS} lists hold a line outside the root")
    print(f"   parent swap: {SWAP_RUNS} runs, {outside} with a line outside the root")


def test_deep_chain(sc):
    """A chain of 2,000 directories of 200-byte names: the memory stays small and no line is
    longer than the system takes."""
    base = os.path.join(sc.root, "chain")
    os.mkdir(base)
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    name = b"c" * 200
    for _ in range(2000):
        os.mkdir(name, dir_fd=fd)
        nxt = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    os.close(fd)
    try:
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
                os.dup2(os.open(os.path.join(sc.root, "chain.err"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
                os.execve(SCAN, [SCAN, base], sc.env())
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        err = read_bytes(os.path.join(sc.root, "chain.err")) or b""
        check(os.waitstatus_to_exitcode(status) == 0, f"deep chain: status {status}, {err[-300:]!r}")
        peak = usage.ru_maxrss * 1024
        check(peak < 64 << 20, f"deep chain: peak memory {peak >> 20} MiB")
        lines = list_lines(sc.list) or []
        check(lines and max(len(x) for x in lines) < PATH_MAX, "deep chain: a line is longer than PATH_MAX")
        summary = summary_of(err)
        check(summary is not None and summary[1].get("path too long") == 1, f"deep chain: summary {err[-300:]!r}")
        print(f"   deep chain: {len(lines)} lines, peak memory {peak >> 10} KiB")
    finally:
        subprocess.run(["rm", "-rf", base])


def test_fifo_list(sc, root):
    """A FIFO at the list's name, with a reader and without: nothing is sent, status 1."""
    os.remove(sc.list) if os.path.lexists(sc.list) else None
    os.mkfifo(sc.list)
    try:
        for with_reader in (True, False):
            case = f"FIFO at the list's name{' with a reader' if with_reader else ''}"
            reader = os.open(sc.list, os.O_RDONLY | os.O_NONBLOCK) if with_reader else None
            status, _, err = run([SCAN, root], sc.env())
            got = b""
            if reader is not None:
                try:
                    got = os.read(reader, 1 << 16)
                except BlockingIOError:
                    pass
                os.close(reader)
            check(status == 1 and err, f"{case}: status {status}, {err[-300:]!r}")
            check(got == b"", f"{case}: the reader got {len(got)} bytes")
            check(os.path.exists(sc.list) and not os.path.isfile(sc.list), f"{case}: the FIFO was replaced")
    finally:
        os.remove(sc.list)


def test_listscan():
    sc = Scratch("listscan-")
    tree = None
    tmux = Tmux(sc.root)
    try:
        fixture = os.path.join(sc.root, "fixture")
        make_fixture(fixture.encode())
        test_fixture(sc, fixture.encode())
        test_command_line(sc, fixture)
        os.chmod(os.path.join(fixture, "locked"), 0o755)
        user = User()
        try:
            if user.entry is not None:
                test_never_worse(sc, user)
        finally:
            user.close()
        test_exclude(sc)
        test_fifo_list(sc, fixture)
        test_deep_chain(sc)
        test_parent_swap(sc)

        test_like_find(sc, "/usr", "like find on /usr")
        tree = generated_tree(sc.root)
        if tree is None:
            skip("generated tree", "no room for 200,000 directories")
            return
        reference = test_like_find(sc, tree, f"like find on {GENERATED} generated directories")
        if shutil.which("tmux"):
            test_progress(sc, tree, tmux)
            test_interrupts(sc, tree, tmux)
        else:
            skip("progress and Ctrl+C", "no tmux")
        test_size_limit(sc, "/usr")
        test_full_file_system(sc, "/usr")
        if reference is not None:
            test_two_at_once(sc, tree, reference)
    finally:
        tmux.close()
        locked = os.path.join(sc.root, "fixture", "locked")
        if os.path.isdir(locked):
            os.chmod(locked, 0o755)
        if tree:
            shutil.rmtree(tree, ignore_errors=True)
        sc.close()


class ListscanTest(Suite):
    programs = (SCAN, MAKE_TREE)
    cases = (test_listscan,)


if __name__ == "__main__":
    sys.exit(main())
