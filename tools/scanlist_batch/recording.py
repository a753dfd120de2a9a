"""The recording made available in its run directory, judged by the
pre-flight, and converted."""

import os
import shutil
import stat

from .files import create, drop_if_empty, kind_of, open_regular, remove_own, write_text
from .findings import console_warnings, drift_of, scaninfo_warnings, warning
from .lastscan import last_block, scaninfo_report
from .layout import COMPRESSED_RECORDING
from .listing import run_scanlist
from .picture import plot
from .preflight import judge
from .rundirs import write_marker
from .table import entry_name
from .text import is_true, shown
from .transcripts import output, tool_failure


def recording_kind(recording):
    """Why the recording cannot be read by this program, or None.  A missing
    one is left to scanlist, which says so in its own words."""
    try:
        mode = os.stat(recording).st_mode
    except OSError:
        return None
    if not stat.S_ISREG(mode):
        return f"{shown(recording)} is {kind_of(mode)}, not a recording"
    return None


def convert(batch, row, recording):
    """Runs one conversion in its run directory; fills in the row."""
    opts = batch.opts
    d = row.dir
    header = is_true(row.fields[6])
    entry = entry_name(row.base)
    write_marker(d, entry)
    local = os.path.join(d, entry)

    trouble = recording_kind(recording)
    if trouble:
        row.result, row.reason = "refused", trouble
        return
    decompressor = next((tool for s, tool in COMPRESSED_RECORDING.items()
                         if recording.endswith(s)), None)
    if decompressor:
        # A compressed recording is converted from a copy in the run
        # directory, on the same file system as the listing.
        program = shutil.which(decompressor)
        if not program:
            row.result, row.reason = "decompress failed", f"{decompressor} is not installed"
            return
        try:
            source = os.fdopen(open_regular(recording), "rb")
        except OSError as e:
            row.result, row.reason = "cannot read", f"{row.fields[0]}: {e.strerror}"
            return
        with source, os.fdopen(create(local, exclusive=True), "wb") as out, \
                output(os.path.join(d, "decompress.err")) as err:
            p = batch.spawn(row, [program, "-d", "-c", "-q"], stdin=source, stdout=out, stderr=err)
        status = batch.reap(p)
        if status != 0 or batch.stopped:
            remove_own(local)
            row.result = "decompress failed"
            row.reason = tool_failure(os.path.join(d, "decompress.err"), decompressor, status)
            return
        drop_if_empty(os.path.join(d, "decompress.err"))
    else:
        os.symlink(recording, local)

    try:
        info = scaninfo_report(batch, row, local) if os.path.exists(local) else None
        if not prepared(batch, row, local, header, info):
            return
        last = row.fields[4]
        if last == "end":
            last = str(last_block(batch, row, local, header, info))
        row.last = last
        answers = f"{entry}\n{' '.join(row.fields[1:4])} {last} {' '.join(row.fields[5:7])}\n"
        write_text(os.path.join(d, "answers"), answers)
        run_scanlist(batch, row, is_true(row.fields[5]))
        row.warnings += console_warnings(os.path.join(d, "console.out"))
    finally:
        if decompressor and not opts.keep_recordings:
            remove_own(local)

    if row.result == "ok" and opts.plot_tool and is_true(row.fields[5]):
        plot(batch, row)


def prepared(batch, row, local, header, info):
    """The pre-flight: False when the line is refused.  What it lets pass
    with --force, or cannot judge, becomes a warning of the run.  A missing
    recording is left to scanlist, which says so in its own words."""
    if not os.path.exists(local):
        return True
    refusals, warnings = judge(local, row.fields, header, info)
    if refusals and not batch.opts.force:
        row.result, row.reason = "refused", "; ".join(refusals)
        return False
    if refusals:
        row.forced = True
        row.warnings += [warning("forced", 1, f"forced: {why}") for why in refusals]
    row.warnings += warnings + scaninfo_warnings(info)
    row.drift = drift_of(info) if info else None
    return True
