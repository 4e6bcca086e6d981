#!/usr/bin/env python3
"""A TEMP directory shared with another user, and TEMP values that are odd, end to end.

Two local users are made for the test (useradd; skipped when not root): the victim runs the
built dirpick, listload and liststore, the other user plants files in a sticky
world-writable TEMP beforehand. Each case checks what the victim's runs leave:

- a planted probe file and drive list name no drive, and no list of the victim's changes;
- a list of the other user is never copied from or over;
- the jump script is made 0600 whatever the umask, a replaced one keeps its mode, a
  write-protected one stays as it was (and root, whom the system lets write it, keeps its mode);
- files and links planted at temporary names are neither followed nor clobbered;
- temp and TEMP naming different directories: everything happens in temp's;
- a backslash in TEMP's value is part of a directory's name;
- an active list of mode 000 is left in place;
- a file (0666) or a FIFO of the other user at the list's, the jump script's or the probe
  file's name, in a sticky and in a plain world-writable TEMP, is never written: the file
  stays theirs and as it was, the FIFO's reader gets nothing, dirpick ends with status 1 for
  the script it could not write, listscan with a message and status 1, the list tools 0;
- a state directory reached through a symbolic link of the other user is refused by
  jdtool; through a link of the victim's own or of root's it is used.

A case that cannot make its users fails: these checks never pass unseen.
"""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import unittest

from e2e_support import (JDTOOL, LIST, LOAD, PICKER, PROBE, SCAN, SCRIPT, SCRIPT_FAILED, STORE, VISITS, Suite,
                         check, check_quiet_run, main, read_bytes, run, scratch_for_users, script_for)

PATH = "/usr/bin:/bin:/usr/sbin:/sbin"
VICTIM_LIST = b"/victim/dir/needle\r\n"
THEIR_LIST = b"/attacker/dir/needle\r\n"


class Users:
    """Two users made for the test and removed by close()."""

    def __init__(self):
        self.names = []
        for role in ("v", "o"):
            name = f"dpk{role}{os.getpid()}"
            subprocess.run(["useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.names.append(name)
        self.victim, self.other = (pwd.getpwnam(n) for n in self.names)

    def prefix(self, user):
        return ("setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups")

    def close(self):
        for name in self.names:
            subprocess.run(["userdel", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["groupdel", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Shared:
    """A scratch tree readable by both users: bin/ with copies of the programs, a sticky
    world-writable TEMP and a directory of the victim's own."""

    def __init__(self, users):
        self.users = users
        self.root, self.bin = scratch_for_users("dirpick-shared-")
        self.temp = os.path.join(self.root, "temp")
        os.mkdir(self.temp)
        os.chmod(self.temp, 0o1777)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home, 0o700)
        os.chown(self.home, users.victim.pw_uid, users.victim.pw_gid)

    def program(self, path):
        return os.path.join(self.bin, os.path.basename(path))

    def plant(self, user, name, content, mode=0o644, directory=None):
        path = os.path.join(directory or self.temp, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        os.chown(path, user.pw_uid, user.pw_gid)
        return path

    def run_as(self, user, program, *args, env=None, umask=None):
        env = env or {"PATH": PATH, "TEMP": self.temp}
        preexec = (lambda: os.umask(umask)) if umask is not None else None
        prefix = self.users.prefix(user) if user is not None else ()
        return run([self.program(program), *args], env, cwd=self.home, prefix=prefix, preexec=preexec)

    def state(self, directory=None):
        """Every entry of the directory: name -> (owner, mode, bytes or link target)."""
        directory = directory or self.temp
        entries = {}
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                content = "-> " + os.readlink(path)
            elif stat.S_ISDIR(info.st_mode):
                content = "dir"
            else:
                content = read_bytes(path)
            entries[name] = (info.st_uid, stat.S_IMODE(info.st_mode), content)
        return entries

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def list_tools_change_nothing(case, sh, victim):
    """Both list tools run; the interpreter may report that it could not replace the probe."""
    before = sh.state()
    for program in (LOAD, STORE):
        check_quiet_run(f"{case}: {os.path.basename(program)}", sh.run_as(victim, program), report_names=(PROBE,))
        after = sh.state()
        check(after == before, f"{case}: {os.path.basename(program)} changed TEMP: {before} -> {after}")


def test_planted_files(users, sh_factory):
    v, o = users.victim, users.other
    cases = [
        ("a planted probe file and drive list", 0o644, True),
        ("a planted probe file that the victim may write", 0o666, True),
        ("a planted probe file, no active list", 0o644, False),
    ]
    for case, probe_mode, active in cases:
        print(f"-- {case}", flush=True)
        sh = sh_factory()
        try:
            sh.plant(o, PROBE, b"C:\\attack\r\n", probe_mode)
            sh.plant(o, "Quor$5.C00", THEIR_LIST)
            if active:
                sh.plant(v, LIST, VICTIM_LIST, 0o600)
            list_tools_change_nothing(case, sh, v)
        finally:
            sh.close()


def test_lists_of_another_user(users, sh_factory):
    v, o = users.victim, users.other
    for case, mode in (("another user's active list", 0o644), ("another user's active list, writable", 0o666)):
        print(f"-- {case}", flush=True)
        sh = sh_factory()
        try:
            sh.plant(o, LIST, THEIR_LIST, mode)
            list_tools_change_nothing(case, sh, v)
        finally:
            sh.close()


def test_jump_script_modes(users, sh_factory):
    v = users.victim
    new_script = script_for(b"/victim/dir/needle")
    old_script = b"@echo off\r\ncd \"/old\"\r\n"
    cases = [
        # case, mode before (None: no script), run as root, written, mode after
        ("no jump script, umask 000", None, False, True, 0o600),
        ("a private jump script", 0o600, False, True, 0o600),
        ("a readable jump script", 0o644, False, True, 0o644),
        ("a write-protected jump script", 0o444, False, False, 0o444),
        ("a write-protected jump script, run by root", 0o444, True, True, 0o444),
    ]
    for case, before, as_root, written, after in cases:
        print(f"-- {case}", flush=True)
        sh = sh_factory()
        try:
            owner = users.victim if not as_root else pwd.getpwuid(0)
            sh.plant(owner, LIST, VICTIM_LIST, 0o600)
            if before is not None:
                sh.plant(owner, SCRIPT, old_script, before)
            check_quiet_run(f"{case}: dirpick", sh.run_as(None if as_root else v, PICKER, "needle", umask=0),
                            status=0 if written else SCRIPT_FAILED)
            state = sh.state()
            check(SCRIPT in state, f"{case}: no jump script")
            if SCRIPT in state:
                check(state[SCRIPT][2] == (new_script if written else old_script),
                      f"{case}: the jump script holds {state[SCRIPT][2]!r}")
                check(state[SCRIPT][1] == after, f"{case}: the jump script has mode {state[SCRIPT][1]:o}")
            check(sorted(state) == [LIST, SCRIPT], f"{case}: TEMP holds {sorted(state)}")
        finally:
            sh.close()


def test_planted_temporary_names(users, sh_factory):
    """The other user fills TEMP with files, links and directories under names of the
    temporary files of the jump script and the probe (the digits it guesses)."""
    v, o = users.victim, users.other
    case = "planted temporary names"
    print(f"-- {case}", flush=True)
    sh = sh_factory()
    try:
        sh.plant(v, LIST, VICTIM_LIST, 0o600)
        precious = sh.plant(v, "precious", b"the victim's own file", 0o600, directory=sh.home)
        guesses = [f"{n:016x}" for n in range(0, 64)] + ["0" * 16, "f" * 16]
        for i, digits in enumerate(guesses):
            for target in (SCRIPT, PROBE):
                path = os.path.join(sh.temp, f".{target}.{digits}.tmp")
                if os.path.lexists(path):
                    continue
                kind = i % 3
                if kind == 0:
                    sh.plant(o, os.path.basename(path), b"planted")
                elif kind == 1:
                    os.symlink(precious, path)
                    os.lchown(path, o.pw_uid, o.pw_gid)
                else:
                    os.mkdir(path)
                    os.chown(path, o.pw_uid, o.pw_gid)
        before = sh.state()
        check_quiet_run(f"{case}: dirpick", sh.run_as(v, PICKER, "needle"))
        for program in (LOAD, STORE):
            check_quiet_run(f"{case}: {os.path.basename(program)}", sh.run_as(v, program))
        after = sh.state()
        check(after.pop(SCRIPT, (0, 0, b""))[2] == script_for(b"/victim/dir/needle"), f"{case}: no jump script")
        check(after == before, f"{case}: planted names changed: {set(before.items()) ^ set(after.items())}")
        check(read_bytes(precious) == b"the victim's own file", f"{case}: a link was followed")
    finally:
        sh.close()


def test_odd_temp_values(users, sh_factory):
    v = users.victim
    cases = [
        # case, temp's directory, TEMP's directory (None: unset)
        ("temp and TEMP differ", "lower", "upper"),
        ("a backslash in TEMP", "back\\slash", None),
    ]
    for case, lower, upper in cases:
        print(f"-- {case}", flush=True)
        sh = sh_factory()
        try:
            dirs = {}
            for name in ("lower", "upper", "back", "back\\slash"):
                dirs[name] = os.path.join(sh.home, name)
                os.mkdir(dirs[name], 0o700)
                os.chown(dirs[name], v.pw_uid, v.pw_gid)
            env = {"PATH": PATH, "temp": dirs[lower]}
            if upper is not None:
                env["TEMP"] = dirs[upper]
            sh.plant(v, LIST, VICTIM_LIST, 0o600, directory=dirs[lower])
            check_quiet_run(f"{case}: dirpick", sh.run_as(v, PICKER, "needle", env=env))
            for program in (LOAD, STORE):
                check_quiet_run(f"{case}: {os.path.basename(program)}", sh.run_as(v, program, env=env))
            got = {name: sorted(os.listdir(d)) for name, d in dirs.items()}
            want = {name: [] for name in dirs}
            want[lower] = [LIST, SCRIPT]
            check(got == want, f"{case}: the directories hold {got}, expected {want}")
            check(read_bytes(os.path.join(dirs[lower], SCRIPT)) == script_for(b"/victim/dir/needle"),
                  f"{case}: the jump script")
        finally:
            sh.close()


def test_unreadable_list(users, sh_factory):
    v = users.victim
    case = "an active list of mode 000"
    print(f"-- {case}", flush=True)
    sh = sh_factory()
    try:
        sh.plant(v, LIST, VICTIM_LIST, 0o000)
        list_tools_change_nothing(case, sh, v)
    finally:
        sh.close()


def read_nothing_more(fd):
    """The bytes a FIFO's reader can read now (none when nothing was written)."""
    try:
        return os.read(fd, 1 << 16)
    except BlockingIOError:
        return b""


# name planted, what the victim runs, dirpick's or listscan's status (None: 0), stderr holds
PLANTED_RUNS = [
    (SCRIPT, [PICKER, "needle"], SCRIPT_FAILED, None),
    (LIST, [SCAN, "--quiet", "HOME"], 1, b"listscan: cannot write the list"),
    (LIST, [PICKER, "needle"], 0, None),
    (LIST, [LOAD], 0, None),
    (LIST, [STORE], 0, None),
    (PROBE, [LOAD], 0, None),
    (PROBE, [STORE], 0, None),
]


def test_planted_by_another_user(users, sh_factory):
    """A 0666 file or a FIFO of the other user at each name the programs write."""
    v, o = users.victim, users.other
    for sticky in (True, False):
        for kind in ("file", "fifo"):
            for name, argv, status, holds in PLANTED_RUNS:
                program = os.path.basename(argv[0])
                case = f"{'sticky' if sticky else 'plain'} TEMP, a {kind} of theirs at {name}: {program}"
                print(f"-- {case}", flush=True)
                sh = sh_factory()
                reader = None
                try:
                    os.chmod(sh.temp, 0o1777 if sticky else 0o777)
                    if name != LIST:
                        sh.plant(v, LIST, VICTIM_LIST, 0o600)
                    path = os.path.join(sh.temp, name)
                    if kind == "file":
                        sh.plant(o, name, b"planted\r\n", 0o666)
                    else:
                        os.mkfifo(path, 0o666)
                        os.chown(path, o.pw_uid, o.pw_gid)
                        os.chmod(path, 0o666)
                        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                    before = os.lstat(path)
                    args = [a if a != "HOME" else sh.home for a in argv[1:]]
                    result = sh.run_as(v, argv[0], *args)
                    if holds is None:
                        check_quiet_run(case, result, report_names=(name, LIST, PROBE), status=status)
                    else:
                        check(result[0] == status and holds in result[2],
                              f"{case}: status {result[0]}, stderr {result[2]!r}")
                    # The list tools delete their probe file where the directory lets them.
                    after = os.lstat(path) if name != PROBE or os.path.lexists(path) else before
                    check((after.st_ino, after.st_uid, stat.S_IMODE(after.st_mode)) ==
                          (before.st_ino, o.pw_uid, 0o666), f"{case}: the planted {kind} was replaced or changed")
                    if reader is not None:
                        got = read_nothing_more(reader)
                        check(got == b"", f"{case}: the FIFO's reader got {got[:80]!r}")
                    elif os.path.lexists(path):
                        check(read_bytes(path) == b"planted\r\n", f"{case}: the planted file was written")
                    for entry in os.listdir(sh.temp):
                        info = os.lstat(os.path.join(sh.temp, entry))
                        check(info.st_uid != v.pw_uid or info.st_mode & 0o066 == 0,
                              f"{case}: the victim's {entry} has mode {stat.S_IMODE(info.st_mode):o}")
                finally:
                    if reader is not None:
                        os.close(reader)
                    sh.close()


def test_state_directory_links(users, sh_factory):
    """TEMP or XDG_STATE_HOME through a link in a shared directory, to the victim's own
    directory: only a link of the victim's own or of root's leads there."""
    v, o = users.victim, users.other
    for owner, accepted in ((o, False), (v, True), (pwd.getpwuid(0), True)):
        for variable in ("TEMP", "XDG_STATE_HOME"):
            case = f"the state directory through a link of {'root' if owner.pw_uid == 0 else owner.pw_name} ({variable})"
            print(f"-- {case}", flush=True)
            sh = sh_factory()
            try:
                private = os.path.join(sh.home, "state")
                os.mkdir(private, 0o700)
                os.chown(private, v.pw_uid, v.pw_gid)
                target = private if variable == "TEMP" else sh.home
                link = os.path.join(sh.temp, "link")
                os.symlink(target, link)
                os.lchown(link, owner.pw_uid, owner.pw_gid)
                env = {"PATH": PATH, "HOME": sh.home}
                env[variable] = link if variable == "TEMP" else link
                wanted = private if variable == "TEMP" else os.path.join(sh.home, "dirpick")
                status, out, err = sh.run_as(v, JDTOOL, "--record", sh.home, env=env)
                if accepted:
                    check(status == 0 and err == b"", f"{case}: status {status}, stderr {err!r}")
                    check(os.path.isfile(os.path.join(wanted, VISITS)), f"{case}: no record in {wanted}")
                else:
                    check(status == 1 and b"symbolic link of another user" in err,
                          f"{case}: status {status}, stderr {err!r}")
                    check(not os.path.exists(os.path.join(wanted, VISITS)), f"{case}: a record was written")
            finally:
                sh.close()


class SharedTempTest(Suite):
    programs = (PICKER, LOAD, STORE, SCAN, JDTOOL)
    cases = (test_planted_files, test_lists_of_another_user, test_jump_script_modes,
             test_planted_temporary_names, test_odd_temp_values, test_unreadable_list,
             test_planted_by_another_user, test_state_directory_links)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0 or shutil.which("useradd") is None or shutil.which("setpriv") is None:
            raise RuntimeError("two local users can be made only by root with useradd and setpriv: the cases cannot run")
        cls.users = Users()

    @classmethod
    def tearDownClass(cls):
        cls.users.close()

    def sh_factory(self):
        return Shared(self.users)


if __name__ == "__main__":
    sys.exit(main())
