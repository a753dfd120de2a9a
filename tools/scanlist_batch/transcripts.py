"""What the programs of a run leave: their output files, and what their
transcripts and exit statuses say."""

import os
import re

from .files import create, first_line, read_tail


def exit_meaning(status):
    return {0: "ok", 4: "bad answer", 8: "error", 12: "serious"}.get(
        status, f"killed by signal {status - 128}" if status > 128 else "failed")


def scans_of(console_out):
    """The scan count of the run's summary line, or "-".  The line closes the
    transcript, which a recording full of faults makes long: only its end is
    read."""
    try:
        text = os.fsdecode(read_tail(console_out, 1 << 16))
    except OSError:
        return "-"
    found = re.findall(r"number of scans output on scanlist\.out: *(-?[0-9]+)", text)
    return found[-1] if found else "-"


def tool_failure(path, program, status):
    why = first_line(path)
    if not why:
        return f"{program} ended with status {status}"
    return why if why.startswith(program + ":") else f"{program}: {why}"


def output(path):
    """A file for a program's output, opened for writing (see create)."""
    return os.fdopen(create(path), "wb")
