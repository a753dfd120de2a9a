"""Run directories: made by this program, marked as such, and only ever
cleared of what it made there."""

import os
import stat
from pathlib import Path

from .files import remove_own, write_text
from .layout import MARKER, PLOT_FILE, RUN_FILES, listing_file
from .text import is_true, shown

PROG = "scanlist-batch"


def claim_run_dir(path, display):
    """Makes the run directory, or takes back one this program made; None, or
    why the name is refused."""
    try:
        os.mkdir(path)
        write_marker(path, None)
        return None
    except FileExistsError:
        pass
    except OSError as e:
        return f"cannot create {shown(display)}: {e.strerror}"
    if own_dir(path):
        return None
    return (f"{shown(display)} already exists and was not made by {PROG}; it is left "
            f"alone (move it away or choose another -o)")


def read_marker(path):
    """The name of the recording's entry the last run made, if any."""
    try:
        for line in Path(path, MARKER).read_text(errors="surrogateescape").splitlines():
            if line.startswith("recording\t"):
                return line[len("recording\t"):]
    except OSError:
        pass
    return None


def write_marker(path, entry):
    text = f"This run directory was made by {PROG}; it replaces the files it made here.\n"
    if entry:
        text += f"recording\t{entry}\n"
    tmp = os.path.join(path, MARKER + ".new")
    write_text(tmp, text)
    os.replace(tmp, os.path.join(path, MARKER))


def clear_run_dir(path):
    """Removes what an earlier run of this program left, and nothing else."""
    for name in RUN_FILES:
        remove_own(os.path.join(path, name))
    entry = read_marker(path)
    if entry:
        remove_own(os.path.join(path, entry))


def own_dir(path):
    try:
        return (stat.S_ISDIR(os.lstat(path).st_mode)
                and stat.S_ISREG(os.lstat(os.path.join(path, MARKER)).st_mode))
    except OSError:
        return False


def earlier_attempt(row):
    """True when an earlier batch started this recording's run."""
    return own_dir(row.dir) and os.path.lexists(os.path.join(row.dir, "request"))


def earlier_success(row, opts):
    """True when the run directory holds a successful run of the same request."""
    d = row.dir
    if not own_dir(d):
        return False
    try:
        if Path(d, "request").read_text(errors="surrogateescape") != row.request:
            return False
        if Path(d, "status").read_text().strip() != "0":
            return False
    except OSError:
        return False
    if is_true(row.fields[5]):
        if not os.path.isfile(os.path.join(d, listing_file(opts.compress))):
            return False
        if opts.plot_tool and not os.path.isfile(os.path.join(d, PLOT_FILE)):
            return False
    return True
