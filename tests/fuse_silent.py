#!/usr/bin/env python3
"""A file system that never answers, for the tests of a mount that hangs.

    fuse_silent.py MOUNTPOINT

opens /dev/fuse, mounts it at MOUNTPOINT with mount(2) and never reads a request: the
kernel's first request (INIT) stays unanswered, so every stat or lookup at or below the
mount point waits (killably) for as long as this process lives. It prints one line, "ready"
or "refused: REASON", and then waits until its standard input ends (or it is killed). On its
way out it aborts the connection (closing /dev/fuse ends every waiting request with ENOTCONN)
and detaches the mount lazily, so nothing is left waiting.

Run it in a private mount namespace (`unshare -m --propagation private`) so that no process
but the test's own can wander into the mount.
"""

import ctypes
import ctypes.util
import os
import sys

MS_NOSUID, MS_NODEV = 2, 4
MNT_DETACH = 2


def main(mountpoint):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    try:
        fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
    except OSError as e:
        print(f"refused: /dev/fuse cannot be opened ({e.strerror})", flush=True)
        return 0
    options = f"fd={fd},rootmode=40000,user_id=0,group_id=0".encode()
    if libc.mount(b"silent", os.fsencode(mountpoint), b"fuse.silent", MS_NOSUID | MS_NODEV, options) != 0:
        error = ctypes.get_errno()
        print(f"refused: mount(2) of a FUSE file system failed ({os.strerror(error)})", flush=True)
        return 0
    print("ready", flush=True)
    try:
        sys.stdin.buffer.read()
    finally:
        os.close(fd)  # the last handle on the connection: it is aborted, waiting requests end
        libc.umount2(os.fsencode(mountpoint), MNT_DETACH)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
