"""Run directories: made by this program, marked as such, held by one run at
a time through a lock on a file inside, and only ever cleared of what this
program made there."""

import errno
import fcntl
import os
import stat
import struct

from .files import NotRegular, read_text, remove_own, write_atomic
from .layout import LOCK, MARKER, RUN_FILES, LISTING
from .text import shown

PROG = "scanlist-batch"


class Claim:
    """A run directory held for one run: the lock lasts as long as the
    descriptor is open anywhere (the programs of the run inherit it)."""

    def __init__(self, fd):
        self.fd = fd

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def _is_dir(path):
    try:
        return stat.S_ISDIR(os.lstat(path).st_mode)
    except OSError:
        return False


def own_dir(path):
    try:
        return _is_dir(path) and stat.S_ISREG(os.lstat(os.path.join(path, MARKER)).st_mode)
    except OSError:
        return False


def _empty_or_lock_only(path):
    """A directory holding nothing, or only a lock file: made by an earlier
    run that could not write its mark (a full disk), or by anyone; taking it
    loses nothing."""
    try:
        return set(os.listdir(path)) <= {LOCK}
    except OSError:
        return False


def owner(path):
    """The recording whose runs the directory holds, as its request names it;
    None when no run was started in it."""
    text = read_text(os.path.join(path, "request"), 1 << 16)
    return text.split("\n", 1)[0].split("\t", 1)[0] if text else None


def settle_name(names, recording, outdir):
    """The first of the candidate names whose directory is free for this
    recording: missing, empty, or this program's and not holding another
    recording's run.  A directory someone else made ends the search: the run
    is refused there rather than moved past it."""
    name = None
    for name in names:
        path = os.path.join(outdir, name)
        if not os.path.lexists(path) or not _is_dir(path) or _empty_or_lock_only(path):
            return name
        if not own_dir(path):
            return name
        if owner(path) in (None, recording):
            return name
    return name


def _lock(path):
    fd = os.open(os.path.join(path, LOCK),
                 os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotRegular(os.path.join(path, LOCK), mode)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BaseException:
        os.close(fd)
        raise
    return fd


def claim_run_dir(path, display, recording):
    """Makes the run directory, or takes back one this program made, and
    locks it: (Claim, None), or (None, why the name is refused)."""
    made = False
    try:
        os.mkdir(path)
        made = True
    except FileExistsError:
        if not _is_dir(path) or not (own_dir(path) or _empty_or_lock_only(path)):
            return None, (f"{shown(display)} already exists and was not made by {PROG}; it is left "
                          f"alone (move it away or choose another -o)")
    except OSError as e:
        return None, f"cannot create {shown(display)}: {e.strerror}"
    try:
        fd = _lock(path)
    except OSError as e:
        if made:
            _unmake(path)
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return None, f"{shown(display)} is in use by another run of {PROG}; it is left alone"
        return None, f"cannot lock {shown(display)}: {e.strerror}"
    claim = Claim(fd)
    # Under the lock: the directory is still one to take, and still this
    # recording's (another table's batch may have started a run in it).
    who = owner(path)
    if not (own_dir(path) or _empty_or_lock_only(path)) or who not in (None, recording):
        claim.release()
        return None, f"{shown(display)} now holds the run of another recording; it is left alone"
    if not own_dir(path):
        try:
            write_marker(path, None)
        except OSError as e:
            claim.release()
            if made:
                _unmake(path)
            return None, f"cannot create {shown(display)}: {e.strerror}"
    return claim, None


def _unmake(path):
    """Takes back a directory just made, so that a failure leaves nothing."""
    remove_own(os.path.join(path, LOCK))
    remove_own(os.path.join(path, MARKER + ".new"))
    try:
        os.rmdir(path)
    except OSError:
        pass


def read_marker(path):
    """The name of the recording's entry the last run made, if any."""
    for line in read_text(os.path.join(path, MARKER), 1 << 16).splitlines():
        if line.startswith("recording\t"):
            return line[len("recording\t"):]
    return None


def write_marker(path, entry):
    text = f"This run directory was made by {PROG}; it replaces the files it made here.\n"
    if entry:
        text += f"recording\t{entry}\n"
    write_atomic(os.path.join(path, MARKER), text.encode("utf-8", "surrogateescape"))


def clear_run_dir(path):
    """Removes what an earlier run of this program left, and nothing else."""
    for name in RUN_FILES:
        remove_own(os.path.join(path, name), fifo=(name == LISTING))
    entry = read_marker(path)
    if entry:
        remove_own(os.path.join(path, entry))


def earlier_attempt(row):
    """True when an earlier batch started this recording's run."""
    return own_dir(row.dir) and os.path.lexists(os.path.join(row.dir, "request"))


def is_running(d):
    """True while a run holds the run directory's lock.  Looked at without
    taking the lock, which would make a run starting at that moment refuse
    the directory: a holder on this machine is listed in /proc/locks, one on
    another machine of a network file system answers F_GETLK."""
    if not d or not own_dir(d):
        return False
    try:
        fd = os.open(os.path.join(d, LOCK), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False  # never locked: no run has begun here
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return False
        if (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino) in held_here():
            return True
        probe = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        try:
            answer = fcntl.fcntl(fd, fcntl.F_GETLK, probe)
        except OSError:
            return False
        return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def held_here():
    """(major, minor, inode) of every file locked on this machine."""
    held = set()
    try:
        with open("/proc/locks", encoding="ascii", errors="replace") as f:
            for line in f:
                for field in line.split():
                    parts = field.split(":")
                    if len(parts) == 3 and all(parts):
                        try:
                            held.add((int(parts[0], 16), int(parts[1], 16), int(parts[2])))
                        except ValueError:
                            pass
                        break
    except OSError:
        pass
    return held
